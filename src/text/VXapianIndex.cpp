#include "text/VXapianIndex.h"

#include <xapian.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

#include "platform/CodePage.h"

namespace {

// Xapian's texts are UTF-8; the server's messages are Windows-1251.
std::string MessageOf(const Xapian::Error& e) {
  return Utf8ToWin1251(e.get_type() + std::string(": ") + e.get_msg());
}

// One word of a query: its term, or a prefix for "word*".
struct QueryWord {
  std::string term;
  bool prefix = false;
};

std::vector<QueryWord> ParseQuery(const std::string& query, VIndexWords::Stemmer& stemmer) {
  std::vector<QueryWord> words;
  VIndexWords::ForEachWord(query, [&](uint32_t offset, const std::string& folded) {
    size_t end = offset;
    while (end < query.size() && VIndexWords::IsWordByte(static_cast<unsigned char>(query[end]))) ++end;
    if (end < query.size() && query[end] == '*') {
      words.push_back({VIndexWords::kStemPrefix + folded, true});
    } else {
      words.push_back({stemmer.Term(folded), false});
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

// First position of `term` in the document, or UINT32_MAX.
Xapian::termpos FirstPosition(Xapian::Database& db, Xapian::docid id, const std::string& term) {
  Xapian::PositionIterator p = db.positionlist_begin(id, term);
  return p != db.positionlist_end(id, term) ? *p : std::numeric_limits<Xapian::termpos>::max();
}

// Where the hit stands: the first place in the text of any of the words.
int32_t HitPosition(Xapian::Database& db, Xapian::docid id, const std::vector<QueryWord>& words) {
  Xapian::termpos best = std::numeric_limits<Xapian::termpos>::max();
  for (const QueryWord& w : words) {
    if (!w.prefix) {
      best = std::min(best, FirstPosition(db, id, w.term));
      continue;
    }
    Xapian::TermIterator t = db.termlist_begin(id);
    for (t.skip_to(w.term); t != db.termlist_end(id) && (*t).compare(0, w.term.size(), w.term) == 0; ++t)
      best = std::min(best, FirstPosition(db, id, *t));
  }
  // Offsets are stored one up (position 0 is not used).
  if (best == std::numeric_limits<Xapian::termpos>::max() || best == 0 ||
      best - 1 > static_cast<Xapian::termpos>(std::numeric_limits<int32_t>::max()))
    return -1;
  return static_cast<int32_t>(best - 1);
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
    m_writer.reset();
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
    m_writer.reset();
    message = MessageOf(e);
    return false;
  }
}

bool VXapianIndex::RemoveID(const std::string& key, int32_t& status, std::string& message) {
  const std::string unique = VIndexWords::kKeyPrefix + key;
  return WithWriter(status, message, [&](Xapian::WritableDatabase& db) { db.delete_document(unique); });
}

bool VXapianIndex::IndexText(const std::string& text, const std::string& key, int32_t& status, std::string& message) {
  if (key.empty() || key.size() >= FullTextHit::kKeySize) {
    status = kFailed;
    message = "Недопустимый ключ документа <" + key + ">";
    return true;
  }
  const std::string unique = VIndexWords::kKeyPrefix + key;
  return WithWriter(status, message, [&](Xapian::WritableDatabase& db) {
    Xapian::Document doc;
    doc.set_data(key);
    doc.add_boolean_term(unique);
    // Offsets are stored one up: Xapian's positions begin at 1.
    VIndexWords::ForEachWord(text, [&](uint32_t offset, const std::string& folded) {
      if (offset < std::numeric_limits<uint32_t>::max()) doc.add_posting(m_writerStemmer.Term(folded), offset + 1);
    });
    db.replace_document(unique, doc);
  });
}

bool VXapianIndex::Commit(int32_t& status, std::string& message) {
  return WithWriter(status, message, [](Xapian::WritableDatabase& db) { db.commit(); });
}

bool VXapianIndex::ClearDataBase(int32_t& status, std::string& message) {
  std::scoped_lock lock(m_writerMutex);
  try {
    if (m_writer) m_writer->close();
    m_writer.reset();
    if (!OpenWriter(Xapian::DB_CREATE_OR_OVERWRITE)) {
      status = kBusy;
      message = "Полнотекстовый индекс занят другим процессом.";
      return true;
    }
    m_writer->commit();
    ++m_generation;
    status = kDone;
    return true;
  } catch (const Xapian::Error& e) {
    m_writer.reset();
    message = MessageOf(e);
    return false;
  }
}

bool VXapianIndex::ReloadODBC(int32_t& status, std::string& /*message*/) {
  ++m_generation;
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
  // A reader that meets a newer revision than it can read starts afresh once.
  for (int attempt = 0;; ++attempt) {
    const uint64_t generation = m_generation.load();
    try {
      std::unique_ptr<Xapian::Database> reader = attempt == 0 ? TakeReader() : nullptr;
      if (!reader) reader = std::make_unique<Xapian::Database>(m_folder);
      reader->reopen();
      Xapian::Enquire enquire(*reader);
      enquire.set_query(BuildQuery(words));
      Xapian::MSet matches = enquire.get_mset(0, static_cast<Xapian::doccount>(maxHits));
      hits.clear();
      hits.reserve(matches.size());
      for (Xapian::MSetIterator m = matches.begin(); m != matches.end(); ++m) {
        FullTextHit hit;
        if (!hit.SetKey(m.get_document().get_data())) continue;
        hit.Position = HitPosition(*reader, *m, words);
        hits.push_back(hit);
      }
      const Xapian::doccount estimated = std::max<Xapian::doccount>(matches.get_matches_estimated(), matches.size());
      found = static_cast<int32_t>(std::min<Xapian::doccount>(estimated, std::numeric_limits<int32_t>::max()));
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

uint32_t VXapianIndex::GetDocumentCount() {
  try {
    Xapian::Database reader(m_folder);
    return reader.get_doccount();
  } catch (const Xapian::Error&) {
    return 0;
  }
}
