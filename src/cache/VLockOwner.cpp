#include "cache/VLockOwner.h"

#include <atomic>
#include <mutex>
#include <unordered_set>

namespace {

// The ids of the running threads that have asked for one.
struct LiveOwners {
  std::mutex Section;
  std::unordered_set<long> Ids;  // guarded by Section
};

// Never destroyed: threads may end after static destruction has begun.
LiveOwners& Owners() {
  static LiveOwners* owners = new LiveOwners;
  return *owners;
}

std::atomic<long> g_NextOwnerId{1};

// Registers the thread on first use and unregisters it when the thread ends.
struct ThreadOwner {
  ThreadOwner() : Id(g_NextOwnerId.fetch_add(1)) {
    LiveOwners& owners = Owners();
    std::lock_guard lock(owners.Section);
    owners.Ids.insert(Id);
  }
  ~ThreadOwner() {
    LiveOwners& owners = Owners();
    std::lock_guard lock(owners.Section);
    owners.Ids.erase(Id);
  }
  const long Id;
};

}  // namespace

long VLockOwner::Current() {
  thread_local ThreadOwner owner;
  return owner.Id;
}

bool VLockOwner::IsAlive(long id) {
  LiveOwners& owners = Owners();
  std::lock_guard lock(owners.Section);
  return owners.Ids.count(id) != 0;
}
