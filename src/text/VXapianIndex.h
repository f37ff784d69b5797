// VXapianIndex: the full-text index service of this server, an embedded
// Xapian database in a folder of the server (IFullTextIndex). Each entry is
// one document version: its unique term (the object key), the stems of its
// words with their counts (VIndexWords), and as its data the object key, a
// NUL and where each stem first stands in the version's text (VTermOffsets),
// so a hit tells where the word stands. Only first offsets are kept: a hit
// needs no other, and Xapian's position lists (one table entry per term and
// document) doubled the cost of indexing; they hold only the offsets of terms
// whose hash another term of the same text shares.
//
// Queries: the words of the query (Windows-1251), each found in any letter
// case and word form; all of them must occur. A word that ends in "*" finds
// every word beginning with it. Hits come best first (BM25); the position of
// a hit is the first place in the text where one of the query's words stands.
// SearchFilteredAhead walks the hits a run ahead at a time: it takes the keys
// of hits met before from its key cache (VHitKeyCache) and reads the other
// entries of the run in entry order; it looks positions up for the kept hits
// whose entries it read, and leaves those of the others for HitPositions,
// which a page calls for the hits it shows.
//
// One writer: the object holds Xapian's write lock from Open to destruction;
// while another process (or an older object in this one) holds it, writes
// answer busy and open the writer again at the next call. Commit never
// reports as kept what a dropped writer lost: after such a loss it fails once. Writes are
// serialised by m_writerMutex and become visible at Commit (ClearDataBase
// commits by itself); destruction commits what is pending. Searches run at
// once on any number of threads, each on a reader of its own from a small
// pool, and see the index as of the last commit.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "text/IFullTextIndex.h"
#include "text/VHitKeyCache.h"
#include "text/VIndexWords.h"
#include "text/VXapianEntryBuilder.h"

namespace Xapian {
class Database;
class Document;
class WritableDatabase;
}  // namespace Xapian

class VXapianIndex : public IFullTextIndex {
 public:
  // Opens the index in `folder`, creating the folder and the index when
  // missing. Null with `error` set when the index cannot be made or read.
  static std::shared_ptr<VXapianIndex> Open(const std::string& folder, std::string& error);
  ~VXapianIndex() override;
  VXapianIndex(const VXapianIndex&) = delete;
  VXapianIndex& operator=(const VXapianIndex&) = delete;

  bool RemoveID(const std::string& key, int32_t& status, std::string& message) override;
  bool IndexText(const std::string& text, const std::string& key, int32_t& status, std::string& message) override;
  bool SearchWord(const std::string& query, int32_t maxHits, std::vector<FullTextHit>& hits, int32_t& found,
                  int32_t& status, std::string& message) override;
  bool SearchFilteredAhead(const std::string& query, int32_t maxHits, int32_t wanted, const HitsAhead& ahead,
                           const HitFilter& keep, std::vector<FullTextHit>& kept, int32_t& walked, int32_t& status,
                           std::string& message) override;
  bool HitPositions(const std::string& query, std::vector<FullTextHit>& hits, int32_t& status,
                    std::string& message) override;
  bool ReloadODBC(int32_t& status, std::string& message) override;
  bool ClearDataBase(int32_t& status, std::string& message) override;
  bool Commit(int32_t& status, std::string& message) override;
  // Entries built by the preparing thread (VXapianEntryBuilder); adding one
  // costs the writer only Xapian's own work.
  std::unique_ptr<TextPreparer> MakePreparer() override;
  bool IndexPrepared(const PreparedText& prepared, int32_t& status, std::string& message) override;

  // How many distinct words the writer remembers (tests make it small).
  void SetKnownWordLimit(size_t words);

  // Committed entries, as a search sees them.
  uint32_t GetDocumentCount();
  const std::string& GetFolder() const { return m_folder; }

 private:
  explicit VXapianIndex(std::string folder);
  // Runs `write` on the writer, opening it first when needed; maps a held
  // write lock to busy and other Xapian errors to a failed call.
  template <class Fn>
  bool WithWriter(int32_t& status, std::string& message, Fn write);
  // Expects m_writerMutex held. False when another holder has the lock.
  bool OpenWriter(int flags);
  // Expects m_writerMutex held. Drops the writer; changes it held that were
  // not committed count as lost, so the next Commit fails once.
  void DropWriter();
  // Adds `entry` under `key` (checked first), replacing its earlier one.
  template <class Entry>
  bool AddEntry(const std::string& key, int32_t& status, std::string& message, Entry entry);
  // Runs `search` on a reader that sees the last commit (one of the pool,
  // returned afterwards); maps Xapian's errors as the writes do. `search`
  // may run again from its start when the index changed under it.
  template <class Fn>
  bool WithReader(int32_t& status, std::string& message, Fn search);
  // Raises m_generation and drops the idle readers.
  void NewGeneration();
  std::unique_ptr<Xapian::Database> TakeReader();
  void ReturnReader(std::unique_ptr<Xapian::Database> reader, uint64_t generation);

  const std::string m_folder;

  std::mutex m_writerMutex;
  std::unique_ptr<Xapian::WritableDatabase> m_writer;  // guarded by m_writerMutex; null while not held
  bool m_uncommitted = false;                          // guarded by m_writerMutex: changes since the last commit
  bool m_changesLost = false;  // guarded by m_writerMutex: a writer with such changes was dropped
  // Builds the entries IndexText adds. Guarded by m_writerMutex.
  VXapianEntryBuilder m_builder;

  std::mutex m_readersMutex;
  std::vector<std::unique_ptr<Xapian::Database>> m_idleReaders;  // guarded by m_readersMutex
  // Raised when the index is replaced, so idle readers of the old one are dropped.
  std::atomic<uint64_t> m_generation{0};
  // The keys of entries the walks have read, by entry id.
  VHitKeyCache m_keys;
};
