// VZipDirectory: the central directory of a zip archive read the way the
// zip reader (libgsf, behind VZipArchive) reads it: the same end record
// (the last one in the file's last 64 KiB, its 64-bit form when a locator
// points to one), the same entries with their 64-bit sizes and offsets, and
// the same folder tree their names make (split at '/', a folder joined by
// its exact name, a file added for every entry, duplicates too). So a
// member VZipArchive finds by name is the entry Find names, and what the
// entries claim can be checked before any member is unpacked: whether
// their data lie over one another (one member read again under many
// names), and what each member packs into.
//
// Every offset and length comes from the file and is checked against what
// the file holds before it is used; a directory that cannot be read gives
// false. A value; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

class VZipDirectory {
 public:
  // Reads `size` bytes of the file at `offset` into `out`; false when the
  // file has no such bytes.
  using ReadAt = std::function<bool(uint64_t offset, size_t size, unsigned char* out)>;

  struct Entry {
    uint64_t packed = 0;    // bytes of the file its data takes (the directory's word)
    uint64_t unpacked = 0;  // bytes it gives
    uint64_t offset = 0;    // of its local header
    uint16_t method = 0;    // 0: stored, 8: deflated
  };
  static constexpr uint16_t kStored = 0;

  // Reads the directory of the file of `fileSize` bytes; false when it is
  // not a zip archive the reader opens.
  bool Read(const ReadAt& read, uint64_t fileSize);

  const std::vector<Entry>& Entries() const { return m_entries; }

  // True when two entries whose local headers the reader accepts claim a
  // byte of the file in common (header, name, extra field and data: what
  // the reader reads of each).
  bool EntriesOverlap(const ReadAt& read) const;

  // The entry of the member VZipArchive finds by `name` among the archive's
  // top-level children, or by `path` ('/' between the folders, at most
  // `maxDepth` parts), each part matched in any letter case, the last of
  // several such; null when there is none or it is a folder.
  const Entry* FindChild(const std::string& name) const;
  const Entry* FindPath(const std::string& path, int maxDepth) const;

 private:
  struct Node {
    std::string name;
    bool folder = false;
    int64_t entry = -1;  // index into m_entries, -1: a folder or a bare name
    std::vector<size_t> children;
  };
  // Each node's first child of each exact name, while the tree is built.
  using FirstChildren = std::map<std::pair<size_t, std::string>, size_t>;
  void Insert(size_t node, const std::string& name, size_t entry, FirstChildren& firstChildren);
  // The last child of `node` named `name` in any letter case, or -1; a node
  // that is not a folder shows no children.
  int64_t ChildOf(size_t node, const std::string& name) const;
  const Entry* EntryOf(int64_t node) const;

  std::vector<Entry> m_entries;
  std::vector<Node> m_nodes;  // m_nodes[0]: the archive's top level
};
