#include "text/VZipDirectory.h"

#include <strings.h>

#include <algorithm>
#include <map>
#include <utility>

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kLocatorSignature = 0x07064b50;
constexpr uint32_t kEnd64Signature = 0x06064b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kDescriptorSignature = 0x08074b50;

constexpr size_t kEndSize = 22;
constexpr size_t kLocatorSize = 20;
constexpr size_t kEnd64Size = 56;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
// The end record lies in the file's last 64 KiB (its comment's most); the
// search looks a little further back, as readers of damaged files do.
constexpr uint64_t kEndSearch = 65536 + 1024 + kEndSize;
// The extra field of an entry's 64-bit sizes and offset.
constexpr uint16_t kZip64Extra = 0x0001;
// That field in a local header: its type, its length and both sizes.
constexpr size_t kLocalZip64Size = 4 + 16;
constexpr uint32_t kNotInRecord = 0xFFFFFFFF;

uint16_t Le16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(Le16(p)) | static_cast<uint32_t>(Le16(p + 2)) << 16;
}
uint64_t Le64(const unsigned char* p) {
  return static_cast<uint64_t>(Le32(p)) | static_cast<uint64_t>(Le32(p + 4)) << 32;
}

// The data of the extra field of `type` among `extra`'s fields: a field
// that runs past the others' end ends the search.
std::pair<const unsigned char*, size_t> ExtraField(const unsigned char* extra, size_t length, uint16_t type) {
  while (length >= 4) {
    const uint16_t fieldType = Le16(extra);
    const size_t fieldLength = Le16(extra + 2);
    if (fieldLength > length - 4) break;
    extra += 4;
    length -= 4;
    if (fieldType == type) return {extra, fieldLength};
    extra += fieldLength;
    length -= fieldLength;
  }
  return {nullptr, 0};
}

// Replaces `value` by the next 64-bit field when the record holds none.
void Take64(uint64_t& value, const unsigned char*& field, size_t& length) {
  if (value != kNotInRecord || length < 8) return;
  value = Le64(field);
  field += 8;
  length -= 8;
}

}  // namespace

bool VZipDirectory::Read(const ReadAt& read, uint64_t fileSize) {
  m_entries.clear();
  m_records.clear();
  m_locals.clear();
  m_bounds.clear();
  m_nodes.assign(1, Node{"", true, -1, {}});
  if (fileSize < kEndSize) return false;

  const uint64_t tail = std::min(fileSize, kEndSearch);
  std::vector<unsigned char> bytes(static_cast<size_t>(tail));
  if (!read(fileSize - tail, bytes.size(), bytes.data())) return false;
  size_t found = bytes.size();
  for (size_t i = bytes.size() - kEndSize + 1; i-- > 0;) {
    if (Le32(&bytes[i]) == kEndSignature) {
      found = i;
      break;
    }
  }
  if (found == bytes.size()) return false;
  const uint64_t end = fileSize - tail + found;
  const unsigned char* record = &bytes[found];
  uint64_t entries = Le16(record + 8);
  uint64_t position = Le32(record + 16);
  m_bounds.push_back(end);
  // A locator, when there is room for one before the end record, points to
  // the 64-bit end record; an archive of no entries is the end record alone.
  unsigned char locator[kLocatorSize];
  if (end >= kLocatorSize && read(end - kLocatorSize, kLocatorSize, locator) && Le32(locator) == kLocatorSignature) {
    if (Le32(locator + 4) != 0 || Le32(locator + 16) != 1) return false;
    unsigned char record64[kEnd64Size];
    const uint64_t end64 = Le64(locator + 8);
    if (end64 > fileSize || !read(end64, sizeof record64, record64) || Le32(record64) != kEnd64Signature) return false;
    // Only the low 32 bits of the count are kept.
    entries = static_cast<uint32_t>(Le64(record64 + 24));
    position = Le64(record64 + 48);
    m_bounds.push_back(end - kLocatorSize);
    m_bounds.push_back(end64);
  }
  // Each entry takes its own 46 bytes or more of the file, before the
  // record that ends the directory.
  if (position > fileSize || entries > (fileSize - position) / kCentralSize) return false;
  m_bounds.push_back(position);
  m_bounds.push_back(fileSize);

  FirstChildren firstChildren;
  std::string variable;
  for (uint64_t i = 0; i < entries; ++i) {
    unsigned char header[kCentralSize];
    if (position > fileSize || fileSize - position < kCentralSize || !read(position, kCentralSize, header) ||
        Le32(header) != kCentralSignature)
      return false;
    const size_t nameLength = Le16(header + 28), extraLength = Le16(header + 30), commentLength = Le16(header + 32);
    const uint64_t variableLength = nameLength + extraLength + commentLength;
    if (fileSize - position - kCentralSize < variableLength) return false;
    variable.resize(nameLength + extraLength);
    if (!variable.empty() &&
        !read(position + kCentralSize, variable.size(), reinterpret_cast<unsigned char*>(variable.data())))
      return false;
    Entry entry;
    entry.method = Le16(header + 10);
    entry.packed = Le32(header + 20);
    entry.unpacked = Le32(header + 24);
    entry.offset = Le32(header + 42);
    auto [field, length] =
        ExtraField(reinterpret_cast<const unsigned char*>(variable.data()) + nameLength, extraLength, kZip64Extra);
    Take64(entry.unpacked, field, length);
    Take64(entry.packed, field, length);
    Take64(entry.offset, field, length);
    m_entries.push_back(entry);
    const std::string rawName = variable.substr(0, nameLength);
    // A name is what its bytes hold before a NUL.
    const std::string name = rawName.substr(0, rawName.find('\0'));
    m_records.push_back(Record{static_cast<uint16_t>(nameLength), !name.empty() && name.back() == '/'});
    ReadLocal(read, fileSize, m_entries.size() - 1, rawName);
    Insert(0, name, m_entries.size() - 1, firstChildren);
    position += kCentralSize + variableLength;
  }
  for (size_t i = 0; i < m_entries.size(); ++i)
    if (m_locals[i].found) m_bounds.push_back(m_entries[i].offset);
  std::sort(m_bounds.begin(), m_bounds.end());
  m_bounds.erase(std::unique(m_bounds.begin(), m_bounds.end()), m_bounds.end());
  return true;
}

void VZipDirectory::ReadLocal(const ReadAt& read, uint64_t fileSize, size_t index, const std::string& rawName) {
  Local local;
  const Entry& entry = m_entries[index];
  unsigned char header[kLocalSize];
  if (entry.offset > fileSize || fileSize - entry.offset < kLocalSize || !read(entry.offset, kLocalSize, header) ||
      Le32(header) != kLocalSignature) {
    m_locals.push_back(local);
    return;
  }
  local.found = true;
  local.method = Le16(header + 8);
  local.nameLength = Le16(header + 26);
  local.extraLength = Le16(header + 28);
  const uint64_t after = fileSize - entry.offset - kLocalSize;  // bytes of the file past the fixed part
  std::string name(rawName.size(), '\0');
  local.sameName = !rawName.empty() && after >= name.size() &&
                   read(entry.offset + kLocalSize, name.size(), reinterpret_cast<unsigned char*>(name.data())) &&
                   name == rawName;
  // The packed size a second witness gives: the local header's own, its
  // 64-bit extra field's, or (with a data descriptor, flag bit 3) the
  // descriptor's after the data, when it repeats the directory's.
  const uint32_t packed = Le32(header + 18);
  if ((Le16(header + 6) & 0x8) == 0 && packed != kNotInRecord) {
    local.packed = packed;
  } else if ((Le16(header + 6) & 0x8) == 0) {
    // A local header's 64-bit field holds both sizes, the unpacked first,
    // and comes first among its extra fields: no more is read of them, so
    // entries that name one header many times read little.
    unsigned char extra[kLocalZip64Size];
    const size_t count = std::min<size_t>(local.extraLength, sizeof extra);
    if (after >= local.nameLength && after - local.nameLength >= count &&
        read(entry.offset + kLocalSize + local.nameLength, count, extra)) {
      const auto [field, length] = ExtraField(extra, count, kZip64Extra);
      if (length >= 16) local.packed = Le64(field + 8);
    }
  } else {
    const uint64_t data = uint64_t{local.nameLength} + local.extraLength;
    unsigned char descriptor[16] = {};
    if (after >= data && entry.packed <= after - data) {
      const uint64_t at = entry.offset + kLocalSize + data + entry.packed;
      const size_t count = static_cast<size_t>(std::min<uint64_t>(sizeof descriptor, fileSize - at));
      // With its signature or without, the packed size follows the CRC.
      const uint32_t claimed = static_cast<uint32_t>(entry.packed);
      if (count >= 12 && read(at, count, descriptor) &&
          (Le32(descriptor + 4) == claimed ||
           (Le32(descriptor) == kDescriptorSignature && Le32(descriptor + 8) == claimed)))
        local.packed = entry.packed;
    }
  }
  m_locals.push_back(local);
}

void VZipDirectory::Insert(size_t node, const std::string& name, size_t entry, FirstChildren& firstChildren) {
  // Each '/' names a folder, found by its exact name among all the children
  // (the first such, whatever it is) or added; a name that ends with '/'
  // adds only its folders.
  size_t begin = 0;
  while (true) {
    const size_t slash = name.find('/', begin);
    const std::string part = name.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin);
    const auto known = firstChildren.find({node, part});
    size_t child = 0;
    if (slash != std::string::npos && known != firstChildren.end()) {
      child = known->second;
    } else {
      child = m_nodes.size();
      const bool folder = slash != std::string::npos;
      m_nodes.push_back(Node{part, folder, folder ? -1 : static_cast<int64_t>(entry), {}});
      m_nodes[node].children.push_back(child);
      firstChildren.emplace(std::make_pair(node, part), child);
    }
    if (slash == std::string::npos || slash + 1 == name.size()) return;
    node = child;
    begin = slash + 1;
  }
}

bool VZipDirectory::EntriesOverlap() const {
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  spans.reserve(m_entries.size());
  for (size_t i = 0; i < m_entries.size(); ++i) {
    const Entry& entry = m_entries[i];
    const Local& local = m_locals[i];
    // A folder's entry, or one whose local header is missing, is never read.
    if (!local.found || m_records[i].folder) continue;
    // The extra field is left out: no other header vouches for its length.
    const uint64_t header = kLocalSize + std::min(local.nameLength, m_records[i].nameLength);
    // Data both headers call stored is as long as the directory says it
    // unpacks to (a stored entry that claims more than its data reaches
    // into the next one's); other data as long as both witnesses agree.
    const bool stored = entry.method == kStored && local.method == kStored;
    const uint64_t length = stored ? entry.unpacked : std::min(entry.packed, local.packed);
    const uint64_t data = entry.offset + header;
    spans.emplace_back(entry.offset, length > UINT64_MAX - data ? UINT64_MAX : data + length);
  }
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].first < spans[i - 1].second) return true;
    spans[i].second = std::max(spans[i].second, spans[i - 1].second);
  }
  return false;
}

uint64_t VZipDirectory::RoomEnd(uint64_t offset) const {
  const auto next = std::upper_bound(m_bounds.begin(), m_bounds.end(), offset);
  return next == m_bounds.end() ? offset : *next;
}

bool VZipDirectory::DataOf(const Entry& entry, Data& data) const {
  if (m_entries.empty() || &entry < m_entries.data() || &entry > &m_entries.back()) return false;
  const size_t index = static_cast<size_t>(&entry - m_entries.data());
  const Local& local = m_locals[index];
  const Record& record = m_records[index];
  if (!local.found) return false;
  // The name both headers hold byte for byte says where it ends: a local
  // header whose name length is damaged still finds its data.
  const uint64_t nameLength =
      local.nameLength != record.nameLength && local.sameName ? record.nameLength : local.nameLength;
  const uint64_t at = entry.offset + kLocalSize + nameLength + local.extraLength;
  const uint64_t end = RoomEnd(entry.offset);
  if (at > end) return false;
  data.at = at;
  data.room = std::min(entry.packed, end - at);
  // Headers that disagree on the method: stored data unpacks to its own
  // size, so the sizes tell which header is wrong; otherwise the
  // directory's word stands.
  data.method = entry.method;
  if (local.method != entry.method) {
    if (entry.method == kStored && local.method == kDeflated && entry.packed != entry.unpacked) data.method = kDeflated;
    if (entry.method == kDeflated && local.method == kStored && entry.packed == entry.unpacked) data.method = kStored;
  }
  return true;
}

int64_t VZipDirectory::ChildOf(size_t node, const std::string& name) const {
  if (!m_nodes[node].folder) return -1;
  int64_t found = -1;
  for (size_t child : m_nodes[node].children)
    if (strcasecmp(m_nodes[child].name.c_str(), name.c_str()) == 0) found = static_cast<int64_t>(child);
  return found;
}

const VZipDirectory::Entry* VZipDirectory::EntryOf(int64_t node) const {
  if (node < 0 || m_nodes[static_cast<size_t>(node)].entry < 0) return nullptr;
  return &m_entries[static_cast<size_t>(m_nodes[static_cast<size_t>(node)].entry)];
}

const VZipDirectory::Entry* VZipDirectory::FindChild(const std::string& name) const {
  return m_nodes.empty() ? nullptr : EntryOf(ChildOf(0, name));
}

const VZipDirectory::Entry* VZipDirectory::FindPath(const std::string& path, int maxDepth) const {
  if (m_nodes.empty()) return nullptr;
  int64_t current = 0;
  size_t begin = 0;
  int depth = 0;
  while (true) {
    const size_t slash = path.find('/', begin);
    const std::string part = path.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin);
    if (part.empty() || ++depth > maxDepth) return nullptr;
    current = ChildOf(static_cast<size_t>(current), part);
    if (current < 0) return nullptr;
    if (slash == std::string::npos) return EntryOf(current);
    begin = slash + 1;
  }
}

std::vector<std::string> VZipDirectory::MemberPaths(size_t maxCount, int maxDepth) const {
  std::vector<std::string> paths;
  if (!m_nodes.empty()) CollectPaths(0, "", 0, maxDepth, maxCount, paths);
  return paths;
}

void VZipDirectory::CollectPaths(size_t node, const std::string& prefix, int depth, int maxDepth, size_t maxCount,
                                 std::vector<std::string>& paths) const {
  for (size_t child : m_nodes[node].children) {
    if (paths.size() >= maxCount) return;
    const Node& current = m_nodes[child];
    if (!current.folder) {
      paths.push_back(prefix + current.name);
    } else if (depth < maxDepth) {
      CollectPaths(child, prefix + current.name + "/", depth + 1, maxDepth, maxCount, paths);
    }
  }
}
