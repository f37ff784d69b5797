#include "text/VZipArchive.h"

#include <gsf/gsf-infile-zip.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input.h>
#include <strings.h>

#include <algorithm>

#include "text/GsfHandle.h"
#include "text/VExtractionBudget.h"
#include "text/VZipDirectory.h"

struct VZipArchive::Impl {
  GsfHandle<GsfInfile> archive;
  uint64_t fileSize = 0;
  // What the entries claim, read as the archive reads them.
  VZipDirectory directory;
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
  GsfInput* input = source.get();
  const VZipDirectory::ReadAt readAt = [input](uint64_t offset, size_t count, unsigned char* out) {
    return offset <= INT64_MAX && !gsf_input_seek(input, static_cast<gsf_off_t>(offset), G_SEEK_SET) &&
           (count == 0 || gsf_input_read(input, count, out) != nullptr);
  };
  if (!m_impl->directory.Read(readAt, size)) return false;
  // Entries over one another's data make one member unpack again under
  // every name (a small file that gives its text many times over): such an
  // archive is not read at all.
  if (m_impl->directory.EntriesOverlap(readAt)) {
    VExtractionBudget::Current().RefuseArchive("данные записей zip-архива перекрываются");
    return false;
  }
  m_impl->archive = std::move(archive);
  m_impl->fileSize = size;
  return true;
}

namespace {

// A size for a log line, in MB from 1 MB on, else in KB.
std::string Size(uint64_t bytes) {
  if (bytes >= (uint64_t{1} << 20)) return std::to_string(bytes >> 20) + " МБ";
  return std::to_string((bytes + 1023) >> 10) + " КБ";
}

// The child of `folder` named `name` in any letter case (the last of
// several such), or null.
GsfInput* ChildByName(GsfInfile* folder, const char* name) {
  int found = -1;
  const int count = gsf_infile_num_children(folder);
  for (int i = 0; i < count; ++i) {
    const char* member = gsf_infile_name_by_index(folder, i);
    if (member != nullptr && strcasecmp(member, name) == 0) found = i;
  }
  return found < 0 ? nullptr : gsf_infile_child_by_index(folder, found);
}

// `entry`: the member's directory entry (null for a folder).
bool ReadWhole(GsfInput* member, const VZipDirectory::Entry* entry, uint64_t fileSize, uint64_t limit,
               std::string& out) {
  const gsf_off_t declared = gsf_input_size(member);
  if (declared < 0 || static_cast<uint64_t>(declared) > fileSize * VZipArchive::kMaxExpansion) return false;
  constexpr uint64_t kPiece = 64 * 1024;
  constexpr uint64_t kMaxReserve = 256u << 20;
  // Every piece is paid for from the extraction's budget as it comes out,
  // so a member read again costs what reading it costs.
  VExtractionBudget& budget = VExtractionBudget::Current();
  std::string bytes;
  uint64_t remaining = std::min(static_cast<uint64_t>(declared), limit);
  if (remaining > VZipArchive::kInflateFloor) {
    // The ratio is the directory's: the archive reads no more than the
    // member's packed bytes and stops at its unpacked size, so what the
    // entry claims bounds what comes out, and is known before a byte does.
    if (entry == nullptr || entry->unpacked != static_cast<uint64_t>(declared)) {
      budget.RefuseArchive("запись zip-архива больше " + Size(VZipArchive::kInflateFloor) +
                           " и не названа в его каталоге своим размером");
      return false;
    }
    if (entry->method != VZipDirectory::kStored && entry->packed <= UINT64_MAX / VZipArchive::kMaxInflateRatio &&
        remaining > entry->packed * VZipArchive::kMaxInflateRatio) {
      budget.RefuseArchive("запись zip-архива распаковывается более чем в " +
                           std::to_string(VZipArchive::kMaxInflateRatio) + " раз (из " + Size(entry->packed) + " в " +
                           Size(remaining) + ")");
      return false;
    }
  }
  // Room for what the member declares, within the bounds above and at most
  // kMaxReserve: a page is only taken once a piece is written to it, and the
  // member is not copied again at each doubling of the string.
  bytes.reserve(static_cast<size_t>(std::min(remaining, kMaxReserve)));
  while (remaining > 0) {
    const size_t piece = static_cast<size_t>(std::min(remaining, kPiece));
    if (!budget.InTime()) return false;
    const guint8* data = gsf_input_read(member, piece, nullptr);
    if (data == nullptr || !budget.Inflate(piece)) return false;
    bytes.append(reinterpret_cast<const char*>(data), piece);
    remaining -= piece;
  }
  out = std::move(bytes);
  return true;
}

void CollectPaths(GsfInfile* folder, const std::string& prefix, int depth, size_t maxCount,
                  std::vector<std::string>& paths) {
  const int count = gsf_infile_num_children(folder);
  for (int i = 0; i < count && paths.size() < maxCount; ++i) {
    const char* name = gsf_infile_name_by_index(folder, i);
    if (name == nullptr) continue;
    GsfHandle<GsfInput> child(gsf_infile_child_by_index(folder, i));
    if (!child) continue;
    if (GSF_IS_INFILE(child.get()) && gsf_infile_num_children(GSF_INFILE(child.get())) >= 0) {
      if (depth < VZipArchive::kMaxFolderDepth)
        CollectPaths(GSF_INFILE(child.get()), prefix + name + "/", depth + 1, maxCount, paths);
    } else {
      paths.push_back(prefix + name);
    }
  }
}

}  // namespace

bool VZipArchive::ReadMember(const char* name, std::string& out, uint64_t limit) const {
  if (!m_impl->archive || name == nullptr) return false;
  GsfHandle<GsfInput> member(ChildByName(m_impl->archive.get(), name));
  if (!member) return false;
  return ReadWhole(member.get(), m_impl->directory.FindChild(name), m_impl->fileSize, limit, out);
}

bool VZipArchive::ReadMemberPath(const std::string& path, std::string& out, uint64_t limit) const {
  if (!m_impl->archive) return false;
  GsfHandle<GsfInput> current;
  size_t begin = 0;
  int depth = 0;
  while (true) {
    const size_t slash = path.find('/', begin);
    const std::string part = path.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin);
    GsfInfile* folder = current ? (GSF_IS_INFILE(current.get()) ? GSF_INFILE(current.get()) : nullptr)
                                : m_impl->archive.get();
    if (folder == nullptr || part.empty() || ++depth > kMaxFolderDepth) return false;
    GsfHandle<GsfInput> child(ChildByName(folder, part.c_str()));
    if (!child) return false;
    current = std::move(child);
    if (slash == std::string::npos) break;
    begin = slash + 1;
  }
  return ReadWhole(current.get(), m_impl->directory.FindPath(path, kMaxFolderDepth), m_impl->fileSize, limit, out);
}

std::vector<std::string> VZipArchive::MemberPaths(size_t maxCount) const {
  std::vector<std::string> paths;
  if (m_impl->archive) CollectPaths(m_impl->archive.get(), "", 0, maxCount, paths);
  return paths;
}
