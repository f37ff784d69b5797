/*
 * Opens an OLE compound file through libgsf and serves bounded reads of its top-level streams.
 * Open keeps the infile and the file's byte size in Impl. StreamSize and ReadStream both find
 * their stream through Child, which turns away a stream claiming more bytes than the file holds.
 * ReadDocumentSummary chains those two calls before handing the bytes to VPropertySet. Open must
 * succeed first: until then Child finds no file and every read fails.
 */
#include "text/VCompoundFile.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input.h>

#include "text/GsfHandle.h"

struct VCompoundFile::Impl {
  GsfHandle<GsfInfile> file;
  // Set by Open from the source's size; Child checks each stream's claimed size against it.
  uint64_t fileSize = 0;

  // The named stream, or null; a stream that claims more bytes than the
  // whole file holds is damaged and counts as absent.
  GsfHandle<GsfInput> Child(const char* name) const {
    if (!file || name == nullptr) return nullptr;
    GsfHandle<GsfInput> child(gsf_infile_child_by_name(file.get(), name));
    // Some writers spell the names in another letter case.
    for (int k = 0, count = gsf_infile_num_children(file.get()); !child && k < count; ++k) {
      const char* other = gsf_infile_name_by_index(file.get(), k);
      if (other != nullptr && g_ascii_strcasecmp(other, name) == 0)
        child = GsfHandle<GsfInput>(gsf_infile_child_by_index(file.get(), k));
    }
    if (!child) return nullptr;
    gsf_off_t size = gsf_input_size(child.get());
    if (size < 0 || static_cast<uint64_t>(size) > fileSize) return nullptr;
    return child;
  }
};

VCompoundFile::VCompoundFile() : m_impl(std::make_unique<Impl>()) {}
VCompoundFile::~VCompoundFile() = default;

bool VCompoundFile::Open(const std::string& path) {
  // The old file is dropped first, so a failed Open leaves no file and later reads fail instead of
  // reaching the previous one.
  m_impl->file.reset();
  uint64_t size = 0;
  GsfHandle<GsfInput> source = OpenGsfInput(path, size);
  if (!source) return false;
  GError* error = nullptr;
  GsfHandle<GsfInfile> file(gsf_infile_msole_new(source.get(), &error));
  DropGsfError(error);
  if (!file) return false;
  m_impl->file = std::move(file);
  m_impl->fileSize = size;
  return true;
}

bool VCompoundFile::StreamSize(const char* name, uint64_t& size) const {
  GsfHandle<GsfInput> child = m_impl->Child(name);
  if (!child) return false;
  size = static_cast<uint64_t>(gsf_input_size(child.get()));
  return true;
}

bool VCompoundFile::ReadStream(const char* name, uint64_t offset, uint64_t length, std::string& out) const {
  GsfHandle<GsfInput> child = m_impl->Child(name);
  if (!child) return false;
  const uint64_t size = static_cast<uint64_t>(gsf_input_size(child.get()));
  // Written as a subtraction so no sum can overflow; e.g. size 100, offset 90, length 20 fails
  // because 20 > 10.
  if (offset > size || length > size - offset) return false;
  // Allocated only after the range check, so the buffer never exceeds the stream, which Child
  // already bounded by the file size.
  std::string bytes(static_cast<size_t>(length), '\0');
  // A zero length skips the seek and the read and gives an empty string with true.
  if (length > 0) {
    if (gsf_input_seek(child.get(), static_cast<gsf_off_t>(offset), G_SEEK_SET)) return false;
    if (gsf_input_read(child.get(), bytes.size(), reinterpret_cast<guint8*>(bytes.data())) == nullptr) return false;
  }
  out = std::move(bytes);
  return true;
}

bool VCompoundFile::ReadDocumentSummary(VDocumentSummary& summary) const {
  // The literal is split because "D" is a hex digit: written together, "\x05D" would be read as
  // one escape.
  const char* name =
      "\x05"
      "DocumentSummaryInformation";
  uint64_t size = 0;
  std::string stream;
  return StreamSize(name, size) && ReadStream(name, 0, size, stream) &&
         VPropertySet::ParseDocumentSummary(stream, summary);
}
