#include "text/VZipArchive.h"

#include <gsf/gsf-infile-zip.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input.h>
#include <strings.h>

#include <algorithm>

#include "text/GsfHandle.h"

struct VZipArchive::Impl {
  GsfHandle<GsfInfile> archive;
  uint64_t fileSize = 0;
};

VZipArchive::VZipArchive() : m_impl(std::make_unique<Impl>()) {}
VZipArchive::~VZipArchive() = default;

bool VZipArchive::Open(const std::string& path) {
  m_impl->archive.reset();
  uint64_t size = 0;
  GsfHandle<GsfInput> source = OpenGsfInput(path, size);
  if (!source) return false;
  GError* error = nullptr;
  GsfHandle<GsfInfile> archive(gsf_infile_zip_new(source.get(), &error));
  DropGsfError(error);
  if (!archive) return false;
  m_impl->archive = std::move(archive);
  m_impl->fileSize = size;
  return true;
}

bool VZipArchive::ReadMember(const char* name, std::string& out, uint64_t limit) const {
  if (!m_impl->archive || name == nullptr) return false;
  GsfInfile* archive = m_impl->archive.get();
  int found = -1;
  const int count = gsf_infile_num_children(archive);
  for (int i = 0; i < count; ++i) {
    const char* member = gsf_infile_name_by_index(archive, i);
    if (member != nullptr && strcasecmp(member, name) == 0) found = i;
  }
  if (found < 0) return false;
  GsfHandle<GsfInput> member(gsf_infile_child_by_index(archive, found));
  if (!member) return false;
  const gsf_off_t declared = gsf_input_size(member.get());
  if (declared < 0 || static_cast<uint64_t>(declared) > m_impl->fileSize * kMaxExpansion) return false;

  constexpr uint64_t kPiece = 64 * 1024;
  std::string bytes;
  uint64_t remaining = std::min(static_cast<uint64_t>(declared), limit);
  while (remaining > 0) {
    const size_t piece = static_cast<size_t>(std::min(remaining, kPiece));
    const guint8* data = gsf_input_read(member.get(), piece, nullptr);
    if (data == nullptr) return false;
    bytes.append(reinterpret_cast<const char*>(data), piece);
    remaining -= piece;
  }
  out = std::move(bytes);
  return true;
}
