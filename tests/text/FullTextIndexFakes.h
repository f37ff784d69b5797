// A scripted full-text index service for the client's tests: each operation
// answers from a queue of (call succeeded, status, message) replies, the last
// reply repeating; searches hand back the hits set in `hits`. Threads of the
// code under test may call it at once (its calls take turns); the test reads
// its fields once they have ended.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "text/IFullTextIndex.h"

class ScriptedIndex : public IFullTextIndex {
 public:
  struct Reply {
    bool called = true;
    int32_t status = kDone;
    std::string message;
  };

  std::deque<Reply> replies{Reply{}};
  std::vector<FullTextHit> hits;
  int32_t found = 0;
  int32_t laterPosition = 0;
  int calls = 0;
  std::vector<std::string> keys;  // of the index and remove calls, in order

  bool RemoveID(const std::string& key, int32_t& status, std::string& message) override {
    std::scoped_lock lock(m_mutex);
    keys.push_back("-" + key);
    return Answer(status, message);
  }
  bool IndexText(const std::string&, const std::string& key, int32_t& status, std::string& message) override {
    std::scoped_lock lock(m_mutex);
    keys.push_back("+" + key);
    return Answer(status, message);
  }
  bool SearchWord(const std::string&, int32_t, std::vector<FullTextHit>& out, int32_t& count, int32_t& status,
                  std::string& message) override {
    std::scoped_lock lock(m_mutex);
    out = hits;
    count = found;
    return Answer(status, message);
  }
  // A done call gives every position left for later `laterPosition`.
  bool HitPositions(const std::string&, std::vector<FullTextHit>& out, int32_t& status, std::string& message) override {
    std::scoped_lock lock(m_mutex);
    const bool called = Answer(status, message);
    if (called && status == kDone)
      for (FullTextHit& hit : out)
        if (hit.Position == FullTextHit::kPositionLater) hit.Position = laterPosition;
    return called;
  }
  bool ReloadODBC(int32_t& status, std::string& message) override { return Locked(status, message); }
  bool ClearDataBase(int32_t& status, std::string& message) override { return Locked(status, message); }
  bool Commit(int32_t& status, std::string& message) override { return Locked(status, message); }

 private:
  bool Locked(int32_t& status, std::string& message) {
    std::scoped_lock lock(m_mutex);
    return Answer(status, message);
  }
  // Expects m_mutex held.
  bool Answer(int32_t& status, std::string& message) {
    ++calls;
    const Reply r = replies.front();
    if (replies.size() > 1) replies.pop_front();
    if (r.called) status = r.status;
    message = r.message;
    return r.called;
  }

  std::mutex m_mutex;  // one call at a time
};
