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

constexpr size_t kEndSize = 22;
constexpr size_t kLocatorSize = 20;
constexpr size_t kEnd64Size = 56;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
// The end record lies in the file's last 64 KiB (its comment's most); the
// reader looks a little further back, and so does this.
constexpr uint64_t kEndSearch = 65536 + 1024 + kEndSize;
// The extra field of an entry's 64-bit sizes and offset.
constexpr uint16_t kZip64Extra = 0x0001;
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

// The data of the extra field of `type` among `extra`'s fields, as the
// reader finds it: a field that runs past the others' end ends the search.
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
  if (end < kLocatorSize) return false;
  unsigned char record[kLocatorSize + kEndSize];
  if (!read(end - kLocatorSize, sizeof record, record)) return false;
  uint64_t entries = Le16(record + kLocatorSize + 8);
  uint64_t position = Le32(record + kLocatorSize + 16);
  if (Le32(record) == kLocatorSignature) {
    if (Le32(record + 4) != 0 || Le32(record + 16) != 1) return false;
    unsigned char record64[kEnd64Size];
    const uint64_t end64 = Le64(record + 8);
    if (end64 > fileSize || !read(end64, sizeof record64, record64) || Le32(record64) != kEnd64Signature) return false;
    // The reader keeps the low 32 bits of the count.
    entries = static_cast<uint32_t>(Le64(record64 + 24));
    position = Le64(record64 + 48);
  }
  // Each entry takes its own 46 bytes or more of the file, before the
  // record that ends the directory.
  if (position > fileSize || entries > (fileSize - position) / kCentralSize) return false;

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
    // A name is what its bytes hold before a NUL.
    const std::string name = variable.substr(0, std::min(nameLength, variable.find('\0')));
    Insert(0, name, m_entries.size() - 1, firstChildren);
    position += kCentralSize + variableLength;
  }
  return true;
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

bool VZipDirectory::EntriesOverlap(const ReadAt& read) const {
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  spans.reserve(m_entries.size());
  for (const Entry& entry : m_entries) {
    unsigned char local[kLocalSize];
    // The reader cannot open a member whose local header it does not find.
    if (!read(entry.offset, kLocalSize, local) || Le32(local) != kLocalSignature) continue;
    const uint64_t data = entry.offset + kLocalSize + Le16(local + 26) + Le16(local + 28);
    const uint64_t length = entry.method == kStored ? entry.unpacked : entry.packed;
    spans.emplace_back(entry.offset, length > UINT64_MAX - data ? UINT64_MAX : data + length);
  }
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].first < spans[i - 1].second) return true;
    spans[i].second = std::max(spans[i].second, spans[i - 1].second);
  }
  return false;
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
