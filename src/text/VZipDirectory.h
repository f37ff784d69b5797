// VZipDirectory: the central directory of a zip archive and where each
// entry's data lies, as VZipArchive reads its members: the end record (the
// last one in the file's last 64 KiB, its 64-bit form when a locator points
// to one; an archive of no entries is the end record alone), the entries with
// their 64-bit sizes and offsets, each entry's local header, and the folder
// tree the names make (split at '/', a folder joined by its exact name, a file
// added for every entry, duplicates too).
//
// The directory's sizes only bound what is read, never widen it: an entry's
// data is read from where its local header ends, no further than its packed
// size and never past the next local header, the directory or the end
// records (its room). So no byte of the file is data to two entries unless
// two entries share a local header. The overlap check refuses an archive
// whose entries claim one another's bytes, each claim counted only as far
// as a second witness in the file repeats it, so that a damaged name or
// extra length, method or packed size in one header refuses nothing.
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
    uint64_t unpacked = 0;  // bytes it gives (the directory's word)
    uint64_t offset = 0;    // of its local header
    uint16_t method = 0;    // 0: stored, 8: deflated
  };
  static constexpr uint16_t kStored = 0;
  static constexpr uint16_t kDeflated = 8;

  // Where a member's data lies and how it is unpacked.
  struct Data {
    uint64_t at = 0;    // its first byte in the file
    uint64_t room = 0;  // the most bytes of the file it may take from there
    uint16_t method = 0;
  };

  // Reads the directory of the file of `fileSize` bytes and the entries'
  // local headers; false when it is not a zip archive.
  bool Read(const ReadAt& read, uint64_t fileSize);

  const std::vector<Entry>& Entries() const { return m_entries; }

  // True when two entries that are read (a folder's entry is not) claim a
  // byte of the file in common: a local header two entries name, or an
  // entry whose header and data reach past the next entry's local header.
  // A span is what one damaged header cannot make wider: the fixed header
  // and the narrower of the two name lengths (the extra field, whose length
  // nothing repeats, left out), and data as long as both the directory and
  // a second witness (the local header, or a data descriptor) say; only
  // data both headers call stored is as long as the directory says it
  // unpacks to.
  bool EntriesOverlap() const;

  // Where the data of `entry` (one of Entries()) lies; false when its local
  // header is missing or its data would begin past its room.
  bool DataOf(const Entry& entry, Data& data) const;

  // The entry of the member found by `name` among the archive's top-level
  // children, or by `path` ('/' between the folders, at most `maxDepth`
  // parts), each part matched in any letter case, the last of several
  // such; null when there is none or it is a folder.
  const Entry* FindChild(const std::string& name) const;
  const Entry* FindPath(const std::string& path, int maxDepth) const;
  // The paths of the members (not of the folders), '/' between the folders,
  // in the directory's order, at most `maxCount` of them and at most
  // `maxDepth` folders deep.
  std::vector<std::string> MemberPaths(size_t maxCount, int maxDepth) const;

 private:
  struct Node {
    std::string name;
    bool folder = false;
    int64_t entry = -1;  // index into m_entries, -1: a folder
    std::vector<size_t> children;
  };
  // What an entry's local header says, beside the directory's record.
  struct Local {
    bool found = false;  // a local header at the entry's offset
    uint16_t method = 0;
    uint16_t nameLength = 0, extraLength = 0;
    // The packed size a second witness gives (the local header, or the data
    // descriptor repeating the directory's); 0 when none does.
    uint64_t packed = 0;
    bool sameName = false;  // its name begins with the directory's name of the entry
  };
  struct Record {
    uint16_t nameLength = 0;  // of the directory's record
    bool folder = false;      // its name ends with '/': it adds only folders
  };
  // Each node's first child of each exact name, while the tree is built.
  using FirstChildren = std::map<std::pair<size_t, std::string>, size_t>;
  void Insert(size_t node, const std::string& name, size_t entry, FirstChildren& firstChildren);
  void ReadLocal(const ReadAt& read, uint64_t fileSize, size_t index, const std::string& name);
  // The last child of `node` named `name` in any letter case, or -1; a node
  // that is not a folder shows no children.
  int64_t ChildOf(size_t node, const std::string& name) const;
  const Entry* EntryOf(int64_t node) const;
  void CollectPaths(size_t node, const std::string& prefix, int depth, int maxDepth, size_t maxCount,
                    std::vector<std::string>& paths) const;
  // The first byte past `offset` that is not the data of the entry there:
  // the next local header, the directory, an end record or the file's end.
  uint64_t RoomEnd(uint64_t offset) const;

  std::vector<Entry> m_entries;
  std::vector<Record> m_records;   // one per entry
  std::vector<Local> m_locals;     // one per entry
  std::vector<uint64_t> m_bounds;  // sorted: the local headers found, the directory, the end records, the file's end
  std::vector<Node> m_nodes;       // m_nodes[0]: the archive's top level
};
