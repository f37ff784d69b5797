#include "db/VDBWriteGate.h"

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace {

// The turn: which thread holds it and how often it took it. A mutex and a
// condition in place of a timed recursive mutex, whose timed lock the
// thread checker does not follow.
struct Gate {
  std::mutex mutex;
  std::condition_variable free;
  std::thread::id holder;  // under mutex
  int depth = 0;           // under mutex
  int first = 0;           // under mutex: callers of EnterFirst waiting
};

Gate& TheGate() {
  static Gate gate;
  return gate;
}

}  // namespace

namespace {

bool Take(bool first) {
  Gate& gate = TheGate();
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock lock(gate.mutex);
  if (gate.depth > 0 && gate.holder == self) {
    ++gate.depth;
    return true;
  }
  if (first) ++gate.first;
  const bool taken = gate.free.wait_for(lock, std::chrono::milliseconds(VDBWriteGate::kPatienceMs),
                                        [&] { return gate.depth == 0 && (first || gate.first == 0); });
  if (first) --gate.first;
  if (!taken) return false;
  gate.holder = self;
  gate.depth = 1;
  return true;
}

}  // namespace

bool VDBWriteGate::Enter() {
  return Take(false);
}

bool VDBWriteGate::EnterFirst() {
  return Take(true);
}

void VDBWriteGate::Leave() {
  Gate& gate = TheGate();
  bool all = false;
  {
    std::lock_guard lock(gate.mutex);
    if (--gate.depth > 0) return;
    gate.holder = std::thread::id();
    all = gate.first > 0;  // the one that goes first may not be the one woken
  }
  if (all)
    gate.free.notify_all();
  else
    gate.free.notify_one();
}

bool VDBWriteGate::IsWrite(const char* sql, size_t length) {
  size_t at = 0;
  while (at < length && std::isspace(static_cast<unsigned char>(sql[at]))) ++at;
  std::string word;
  while (at < length && std::isalpha(static_cast<unsigned char>(sql[at])) && word.size() < 8)
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[at++])));
  for (const char* verb : {"INSERT", "UPDATE", "DELETE", "REPLACE", "CREATE", "DROP", "ALTER"})
    if (word == verb) return true;
  return false;
}
