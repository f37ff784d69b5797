#pragma once
// VMembersCache: where the user store keeps the member lists of groups
// between loads (the security cache's member lists). The store asks it
// before reading a list, stores what it read, and clears it after every
// change of a membership or of the set of users and groups.
//
// Thread rules: implementations are called from any session thread at once.
#include <cstdint>
#include <vector>

class VMembersCache {
 public:
  virtual ~VMembersCache() = default;
  // A copy of the cached list of `group`; false when there is none.
  virtual bool LookupMembers(int32_t group, std::vector<int32_t>& members) = 0;
  virtual void StoreMembers(int32_t group, const std::vector<int32_t>& members) = 0;
  // Forgets every list (and whatever was derived from memberships).
  virtual void ClearMembers() = 0;
};
