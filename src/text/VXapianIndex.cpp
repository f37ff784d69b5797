#include "text/VXapianIndex.h"

#include <xapian.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include "platform/CodePage.h"
#include "text/VTermOffsets.h"
#include "text/VXapianEntryBuilder.h"

namespace {

// Xapian's texts are UTF-8; the server's messages are Windows-1251.
std::string MessageOf(const Xapian::Error& e) {
  return Utf8ToWin1251(e.get_type() + std::string(": ") + e.get_msg());
}

// One word of a query: its term, or a prefix for "word*".
struct QueryWord {
  std::string term;
  bool prefix = false;
  uint32_t hash = 0;  // of a term
};

std::vector<QueryWord> ParseQuery(const std::string& query, VIndexWords::Stemmer& stemmer) {
  std::vector<QueryWord> words;
  VIndexWords::ForEachWord(query, [&](uint32_t offset, const std::string& folded) {
    size_t end = offset;
    while (end < query.size() && VIndexWords::IsWordByte(static_cast<unsigned char>(query[end]))) ++end;
    if (end < query.size() && query[end] == '*') {
      words.push_back({VIndexWords::kStemPrefix + folded, true});
    } else {
      std::string term = stemmer.Term(folded);
      const uint32_t hash = VTermOffsets::Hash(term);
      words.push_back({std::move(term), false, hash});
    }
  });
  return words;
}

Xapian::Query BuildQuery(const std::vector<QueryWord>& words) {
  std::vector<Xapian::Query> parts;
  for (const QueryWord& w : words) {
    if (w.prefix) {
      parts.emplace_back(Xapian::Query::OP_WILDCARD, w.term, 1000, Xapian::Query::WILDCARD_LIMIT_MOST_FREQUENT);
    } else {
      parts.emplace_back(w.term);
    }
  }
  return Xapian::Query(Xapian::Query::OP_AND, parts.begin(), parts.end());
}

constexpr Xapian::termpos kNoPosition = std::numeric_limits<Xapian::termpos>::max();

// First offset of `term` in the entry: from the entry's offsets, or, for a
// term whose hash another term of the text shares (and for entries written
// before the offsets were kept), from the position list, where offsets are
// stored one up (Xapian's positions begin at 1). kNoPosition when absent.
Xapian::termpos FirstOffset(Xapian::Database& db, Xapian::docid id, const std::string& term, uint32_t hash,
                            const std::string_view* offsets) {
  if (offsets) {
    uint32_t offset = 0;
    switch (VTermOffsets::Find(*offsets, hash, offset)) {
      case VTermOffsets::Lookup::Found:
        return offset;
      case VTermOffsets::Lookup::Missing:
        return kNoPosition;
      case VTermOffsets::Lookup::Ambiguous:
        break;
    }
  }
  Xapian::PositionIterator p = db.positionlist_begin(id, term);
  return p != db.positionlist_end(id, term) && *p > 0 ? *p - 1 : kNoPosition;
}

// Where the hit stands: the first place in the text of any of the words.
// `offsets` is null for an entry without them.
int32_t HitPosition(Xapian::Database& db, Xapian::docid id, const std::vector<QueryWord>& words,
                    const std::string_view* offsets) {
  Xapian::termpos best = kNoPosition;
  for (const QueryWord& w : words) {
    if (!w.prefix) {
      best = std::min(best, FirstOffset(db, id, w.term, w.hash, offsets));
      continue;
    }
    Xapian::TermIterator t = db.termlist_begin(id);
    for (t.skip_to(w.term); t != db.termlist_end(id) && (*t).compare(0, w.term.size(), w.term) == 0; ++t)
      best = std::min(best, FirstOffset(db, id, *t, VTermOffsets::Hash(*t), offsets));
  }
  if (best == kNoPosition || best > static_cast<Xapian::termpos>(std::numeric_limits<int32_t>::max())) return -1;
  return static_cast<int32_t>(best);
}

// The key and the offsets of an entry. `offsets` is null for an entry
// written before the offsets were kept (the key alone); false for a key a
// hit cannot hold.
bool ReadEntry(const std::string& entry, FullTextHit& hit, std::string_view& offsets, const std::string_view*& found) {
  const size_t end = entry.find('\0');
  if (end == std::string::npos) {
    found = nullptr;
    return hit.SetKey(entry);
  }
  offsets = std::string_view(entry).substr(end + 1);
  found = &offsets;
  return hit.SetKey(entry.substr(0, end));
}

// The hits of `matches`, best first, each with its key and position. The
// entries are read in document order, so the reads of one search walk the
// index forwards instead of jumping about it.
void CollectHits(Xapian::Database& db, const Xapian::MSet& matches, const std::vector<QueryWord>& words,
                 std::vector<FullTextHit>& hits) {
  std::vector<std::pair<Xapian::docid, size_t>> byId;  // document, rank
  byId.reserve(matches.size());
  size_t rank = 0;
  for (Xapian::MSetIterator m = matches.begin(); m != matches.end(); ++m) byId.emplace_back(*m, rank++);
  std::sort(byId.begin(), byId.end());
  std::vector<FullTextHit> ranked(byId.size());
  std::vector<bool> kept(byId.size(), false);
  std::string_view offsets;
  const std::string_view* found = nullptr;
  for (const auto& [id, at] : byId) {
    const std::string entry = db.get_document(id, Xapian::DOC_ASSUME_VALID).get_data();
    if (!ReadEntry(entry, ranked[at], offsets, found)) continue;
    ranked[at].Position = HitPosition(db, id, words, found);
    kept[at] = true;
  }
  hits.clear();
  hits.reserve(ranked.size());
  for (size_t i = 0; i < ranked.size(); ++i)
    if (kept[i]) hits.push_back(ranked[i]);
}

}  // namespace

VXapianIndex::VXapianIndex(std::string folder) : m_folder(std::move(folder)) {}

std::shared_ptr<VXapianIndex> VXapianIndex::Open(const std::string& folder, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (!std::filesystem::is_directory(folder)) {
    error = "Папка полнотекстового индекса не создана: " + folder;
    return nullptr;
  }
  std::shared_ptr<VXapianIndex> index(new VXapianIndex(folder));
  try {
    std::scoped_lock lock(index->m_writerMutex);
    if (!index->OpenWriter(Xapian::DB_CREATE_OR_OPEN)) {
      // Another holder writes: the index must at least be readable.
      Xapian::Database check(folder);
    }
  } catch (const Xapian::Error& e) {
    error = MessageOf(e);
    return nullptr;
  }
  return index;
}

VXapianIndex::~VXapianIndex() {
  std::scoped_lock lock(m_writerMutex);
  if (!m_writer) return;
  try {
    m_writer->close();  // commits what is pending
  } catch (const Xapian::Error&) {
    // The last commit stands; what came after it is taken again from the queue.
  }
}

bool VXapianIndex::OpenWriter(int flags) {
  try {
    m_writer = std::make_unique<Xapian::WritableDatabase>(m_folder, flags | Xapian::DB_BACKEND_GLASS);
    return true;
  } catch (const Xapian::DatabaseLockError&) {
    m_writer.reset();
    return false;
  }
}

void VXapianIndex::DropWriter() {
  m_writer.reset();
  if (m_uncommitted) m_changesLost = true;
  m_uncommitted = false;
}

template <class Fn>
bool VXapianIndex::WithWriter(int32_t& status, std::string& message, Fn write) {
  std::scoped_lock lock(m_writerMutex);
  try {
    if (!m_writer && !OpenWriter(Xapian::DB_CREATE_OR_OPEN)) {
      status = kBusy;
      message = "Полнотекстовый индекс занят другим процессом.";
      return true;
    }
    write(*m_writer);
    status = kDone;
    return true;
  } catch (const Xapian::DatabaseLockError& e) {
    DropWriter();
    status = kBusy;
    message = MessageOf(e);
    return true;
  } catch (const Xapian::InvalidArgumentError& e) {
    status = kFailed;  // the request, not the index, is at fault
    message = MessageOf(e);
    return true;
  } catch (const Xapian::Error& e) {
    // The index itself failed (disk, damage): the writer is dropped, so the
    // caller's reconnection opens it afresh.
    try {
      if (m_writer) m_writer->close();
    } catch (const Xapian::Error&) {
    }
    DropWriter();
    message = MessageOf(e);
    return false;
  }
}

bool VXapianIndex::RemoveID(const std::string& key, int32_t& status, std::string& message) {
  const std::string unique = VIndexWords::kKeyPrefix + key;
  return WithWriter(status, message, [&](Xapian::WritableDatabase& db) {
    db.delete_document(unique);
    m_uncommitted = true;
  });
}

namespace {

// A text with its entry, built outside the writer.
class XapianPreparedText : public IFullTextIndex::PreparedText {
 public:
  XapianPreparedText(std::string text, std::string key, Xapian::Document entry, size_t terms)
      : PreparedText(std::move(text), std::move(key), terms), m_entry(std::move(entry)) {}
  const Xapian::Document& Entry() const { return m_entry; }

 private:
  Xapian::Document m_entry;
};

class XapianTextPreparer : public IFullTextIndex::TextPreparer {
 public:
  std::unique_ptr<IFullTextIndex::PreparedText> Prepare(std::string text, const std::string& key) override {
    Xapian::Document entry = m_builder.Build(text, key);
    return std::make_unique<XapianPreparedText>(std::move(text), key, std::move(entry), m_builder.LastTermCount());
  }
  std::unique_ptr<IFullTextIndex::PreparedText> PrepareWithin(std::string& text, const std::string& key,
                                                              size_t maxTerms) override {
    bool gaveUp = false;
    Xapian::Document entry = m_builder.Build(text, key, maxTerms, &gaveUp);
    if (gaveUp) return nullptr;
    return std::make_unique<XapianPreparedText>(std::move(text), key, std::move(entry), m_builder.LastTermCount());
  }

 private:
  VXapianEntryBuilder m_builder{VXapianEntryBuilder::kPreparingThreadWords};
};

}  // namespace

template <class Entry>
bool VXapianIndex::AddEntry(const std::string& key, int32_t& status, std::string& message, Entry entry) {
  // The entry keeps the key up to a NUL: a key holding one could not come back.
  if (key.empty() || key.size() >= FullTextHit::kKeySize || key.find('\0') != std::string::npos) {
    status = kFailed;
    message = "Недопустимый ключ документа <" + key + ">";
    return true;
  }
  const std::string unique = VIndexWords::kKeyPrefix + key;
  return WithWriter(status, message, [&](Xapian::WritableDatabase& db) {
    db.replace_document(unique, entry());
    m_uncommitted = true;
  });
}

bool VXapianIndex::IndexText(const std::string& text, const std::string& key, int32_t& status, std::string& message) {
  return AddEntry(key, status, message, [&] { return m_builder.Build(text, key); });
}

std::unique_ptr<IFullTextIndex::TextPreparer> VXapianIndex::MakePreparer() {
  return std::make_unique<XapianTextPreparer>();
}

bool VXapianIndex::IndexPrepared(const PreparedText& prepared, int32_t& status, std::string& message) {
  const auto* built = dynamic_cast<const XapianPreparedText*>(&prepared);
  if (!built) return IndexText(prepared.Text(), prepared.Key(), status, message);
  // The entry was built for this key by a thread that has let go of it.
  return AddEntry(prepared.Key(), status, message, [&]() -> const Xapian::Document& { return built->Entry(); });
}

void VXapianIndex::SetKnownWordLimit(size_t words) {
  std::scoped_lock lock(m_writerMutex);
  m_builder.SetKnownWordLimit(words);
}

bool VXapianIndex::Commit(int32_t& status, std::string& message) {
  bool lost = false;
  const bool called = WithWriter(status, message, [&](Xapian::WritableDatabase& db) {
    db.commit();
    m_uncommitted = false;
    lost = std::exchange(m_changesLost, false);
  });
  if (called && status == kDone && lost) {
    // The commit holds only what came after the loss.
    status = kFailed;
    message = "Изменения полнотекстового индекса после последней фиксации потеряны.";
  }
  return called;
}

bool VXapianIndex::ClearDataBase(int32_t& status, std::string& message) {
  std::scoped_lock lock(m_writerMutex);
  try {
    if (m_writer) m_writer->close();
    m_writer.reset();
    // What was not committed goes with the rest, as asked.
    m_uncommitted = false;
    m_changesLost = false;
    if (!OpenWriter(Xapian::DB_CREATE_OR_OVERWRITE)) {
      status = kBusy;
      message = "Полнотекстовый индекс занят другим процессом.";
      return true;
    }
    m_writer->commit();
    NewGeneration();
    // Entry ids begin again: the keys known by id go (after the commit, so
    // a walk that read the old index before it keeps nothing).
    m_keys.Clear();
    status = kDone;
    return true;
  } catch (const Xapian::Error& e) {
    m_writer.reset();
    message = MessageOf(e);
    return false;
  }
}

void VXapianIndex::NewGeneration() {
  ++m_generation;
  // A reader of the index before may read on from its old files when the
  // new index happens to stand at the same revision: none is used again.
  std::scoped_lock lock(m_readersMutex);
  m_idleReaders.clear();
}

bool VXapianIndex::ReloadODBC(int32_t& status, std::string& /*message*/) {
  NewGeneration();
  status = kDone;
  return true;
}

std::unique_ptr<Xapian::Database> VXapianIndex::TakeReader() {
  {
    std::scoped_lock lock(m_readersMutex);
    if (!m_idleReaders.empty()) {
      std::unique_ptr<Xapian::Database> reader = std::move(m_idleReaders.back());
      m_idleReaders.pop_back();
      return reader;
    }
  }
  return std::make_unique<Xapian::Database>(m_folder);
}

void VXapianIndex::ReturnReader(std::unique_ptr<Xapian::Database> reader, uint64_t generation) {
  constexpr size_t kMaxIdleReaders = 16;
  std::scoped_lock lock(m_readersMutex);
  if (generation != m_generation.load()) {
    m_idleReaders.clear();
    return;
  }
  if (m_idleReaders.size() < kMaxIdleReaders) m_idleReaders.push_back(std::move(reader));
}

template <class Fn>
bool VXapianIndex::WithReader(int32_t& status, std::string& message, Fn search) {
  // A reader that meets a newer revision than it can read starts afresh once.
  for (int attempt = 0;; ++attempt) {
    const uint64_t generation = m_generation.load();
    try {
      std::unique_ptr<Xapian::Database> reader = attempt == 0 ? TakeReader() : nullptr;
      if (!reader) reader = std::make_unique<Xapian::Database>(m_folder);
      reader->reopen();
      search(*reader);
      status = kDone;
      ReturnReader(std::move(reader), generation);
      return true;
    } catch (const Xapian::DatabaseError& e) {
      if (attempt >= 2) {
        message = MessageOf(e);
        return false;
      }
    } catch (const Xapian::Error& e) {
      status = kFailed;
      message = MessageOf(e);
      return true;
    }
  }
}

bool VXapianIndex::SearchWord(const std::string& query, int32_t maxHits, std::vector<FullTextHit>& hits, int32_t& found,
                              int32_t& status, std::string& message) {
  hits.clear();
  found = 0;
  VIndexWords::Stemmer stemmer;
  const std::vector<QueryWord> words = ParseQuery(query, stemmer);
  if (words.empty() || maxHits <= 0) {
    status = kDone;
    return true;
  }
  return WithReader(status, message, [&](Xapian::Database& reader) {
    Xapian::Enquire enquire(reader);
    enquire.set_query(BuildQuery(words));
    Xapian::MSet matches = enquire.get_mset(0, static_cast<Xapian::doccount>(maxHits));
    CollectHits(reader, matches, words, hits);
    const Xapian::doccount estimated = std::max<Xapian::doccount>(matches.get_matches_estimated(), matches.size());
    found = static_cast<int32_t>(std::min<Xapian::doccount>(estimated, std::numeric_limits<int32_t>::max()));
  });
}

bool VXapianIndex::SearchFilteredAhead(const std::string& query, int32_t maxHits, int32_t wanted,
                                       const HitsAhead& ahead, const HitFilter& keep, std::vector<FullTextHit>& kept,
                                       int32_t& walked, int32_t& status, std::string& message) {
  kept.clear();
  walked = 0;
  VIndexWords::Stemmer stemmer;
  const std::vector<QueryWord> words = ParseQuery(query, stemmer);
  if (words.empty() || maxHits <= 0 || wanted <= 0) {
    status = kDone;
    return true;
  }
  const VHitKeyCache::Ticket taken = m_keys.Take();
  return WithReader(status, message, [&](Xapian::Database& reader) {
    kept.clear();
    walked = 0;
    const VHitKeyCache::Ticket ticket = m_keys.Begin(reader.get_uuid(), taken);
    Xapian::Enquire enquire(reader);
    enquire.set_query(BuildQuery(words));
    // Most walks end within the first hits, so the ranking is asked first
    // for twice the hits wanted and for the rest only when the walk goes
    // past them: a later part of a ranking is that part of the whole one.
    // A run of hits has its keys before it goes to `ahead` and then, hit by
    // hit, to `keep`: from the key cache, else from the entries, read in
    // entry order. A kept hit whose entry was read gets its position now;
    // the others are left for HitPositions.
    constexpr Xapian::doccount kLeastFirstPart = 64;
    const auto all = static_cast<Xapian::doccount>(maxHits);
    Xapian::doccount first = 0;
    Xapian::doccount size =
        std::min(all, std::max(kLeastFirstPart, 2 * static_cast<Xapian::doccount>(std::min(wanted, maxHits))));
    std::vector<Xapian::docid> ids;
    std::vector<FullTextHit> hits;
    std::vector<bool> known;                             // keys from the cache
    std::vector<bool> usable;                            // keys a hit can hold
    std::vector<std::string> entries;                    // of the hits read, by place in the run
    std::vector<size_t> unread;                          // places of the hits to read
    std::vector<std::pair<uint32_t, FullTextHit>> read;  // for the key cache
    std::vector<FullTextHit> run;
    std::vector<size_t> places;  // of the run's hits in `ids`
    std::string_view offsets;
    const std::string_view* hasOffsets = nullptr;
    while (first < all) {
      const Xapian::MSet matches = enquire.get_mset(first, size);
      for (Xapian::MSetIterator m = matches.begin(); m != matches.end();) {
        ids.clear();
        for (const size_t most = RunAhead(wanted, kept.size()); m != matches.end() && ids.size() < most; ++m)
          ids.push_back(*m);
        m_keys.Find(ticket, ids, hits, known);
        unread.clear();
        for (size_t i = 0; i < ids.size(); ++i)
          if (!known[i]) unread.push_back(i);
        std::sort(unread.begin(), unread.end(), [&](size_t a, size_t b) { return ids[a] < ids[b]; });
        entries.assign(ids.size(), std::string());
        usable = known;
        read.clear();
        for (const size_t i : unread) {
          entries[i] = reader.get_document(ids[i], Xapian::DOC_ASSUME_VALID).get_data();
          usable[i] = ReadEntry(entries[i], hits[i], offsets, hasOffsets);
          if (usable[i]) read.emplace_back(ids[i], hits[i]);
        }
        m_keys.Store(ticket, read);
        run.clear();
        places.clear();
        for (size_t i = 0; i < ids.size(); ++i) {
          if (!usable[i]) continue;
          hits[i].Position = FullTextHit::kNoPosition;
          run.push_back(hits[i]);
          places.push_back(i);
        }
        if (ahead && !run.empty()) ahead(run);
        for (size_t r = 0; r < run.size(); ++r) {
          ++walked;
          if (!keep(run[r])) continue;
          const size_t i = places[r];
          if (known[i]) {
            run[r].Position = FullTextHit::kPositionLater;
          } else {
            ReadEntry(entries[i], run[r], offsets, hasOffsets);
            run[r].Position = HitPosition(reader, ids[i], words, hasOffsets);
          }
          kept.push_back(run[r]);
          if (static_cast<int32_t>(kept.size()) >= wanted) return;
        }
      }
      if (matches.size() < size) return;  // the hits ended
      first += size;
      size = all - first;
    }
  });
}

bool VXapianIndex::HitPositions(const std::string& query, std::vector<FullTextHit>& hits, int32_t& status,
                                std::string& message) {
  const bool later = std::any_of(hits.begin(), hits.end(),
                                 [](const FullTextHit& hit) { return hit.Position == FullTextHit::kPositionLater; });
  if (!later) {
    status = kDone;
    return true;
  }
  VIndexWords::Stemmer stemmer;
  const std::vector<QueryWord> words = ParseQuery(query, stemmer);
  std::vector<int32_t> positions(hits.size(), FullTextHit::kNoPosition);
  const bool called = WithReader(status, message, [&](Xapian::Database& reader) {
    std::string_view offsets;
    const std::string_view* hasOffsets = nullptr;
    for (size_t i = 0; i < hits.size(); ++i) {
      positions[i] = FullTextHit::kNoPosition;
      if (hits[i].Position != FullTextHit::kPositionLater || words.empty()) continue;
      // The entry that holds the key now, as a search would find it.
      Xapian::PostingIterator p = reader.postlist_begin(VIndexWords::kKeyPrefix + hits[i].GetKey());
      if (p == reader.postlist_end(VIndexWords::kKeyPrefix + hits[i].GetKey())) continue;
      FullTextHit entryHit;
      const std::string entry = reader.get_document(*p, Xapian::DOC_ASSUME_VALID).get_data();
      if (!ReadEntry(entry, entryHit, offsets, hasOffsets) || entryHit.GetKey() != hits[i].GetKey()) continue;
      positions[i] = HitPosition(reader, *p, words, hasOffsets);
    }
  });
  if (called && status == kDone) {
    for (size_t i = 0; i < hits.size(); ++i)
      if (hits[i].Position == FullTextHit::kPositionLater) hits[i].Position = positions[i];
  }
  return called;
}

uint32_t VXapianIndex::GetDocumentCount() {
  try {
    Xapian::Database reader(m_folder);
    return reader.get_doccount();
  } catch (const Xapian::Error&) {
    return 0;
  }
}
