#include "text/VZipArchive.h"

#include <gsf/gsf-infile-zip.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input.h>
#include <strings.h>

#include <algorithm>

#include "text/GsfHandle.h"
#include "text/VExtractionBudget.h"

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

namespace {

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

bool ReadWhole(GsfInput* member, uint64_t fileSize, uint64_t limit, std::string& out) {
  const gsf_off_t declared = gsf_input_size(member);
  if (declared < 0 || static_cast<uint64_t>(declared) > fileSize * VZipArchive::kMaxExpansion) return false;
  constexpr uint64_t kPiece = 64 * 1024;
  constexpr uint64_t kMaxReserve = 256u << 20;
  // Every piece is paid for from the extraction's budget as it comes out,
  // so many names of one member cost what reading each of them costs.
  VExtractionBudget& budget = VExtractionBudget::Current();
  std::string bytes;
  uint64_t remaining = std::min(static_cast<uint64_t>(declared), limit);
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
  return ReadWhole(member.get(), m_impl->fileSize, limit, out);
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
  return ReadWhole(current.get(), m_impl->fileSize, limit, out);
}

std::vector<std::string> VZipArchive::MemberPaths(size_t maxCount) const {
  std::vector<std::string> paths;
  if (m_impl->archive) CollectPaths(m_impl->archive.get(), "", 0, maxCount, paths);
  return paths;
}
