/*
 * Looks up a class's right lists by right bit, adds entries, decides a principal's rights on a
 * mask, and moves the record over a stream. Bits map to list positions through member order, so
 * every lookup goes through VSecRights::MemberIndex.
 */
#include "wire/VSecClassInfo.h"

#include "net/VIO.h"

VSecRightList* VSecClassInfo::GetRightList(int32_t bit) {
  const int index = VSecRights::MemberIndex(bit);
  return index < 0 ? nullptr : &m_lists[static_cast<size_t>(index)];
}

const VSecRightList* VSecClassInfo::GetRightList(int32_t bit) const {
  const int index = VSecRights::MemberIndex(bit);
  return index < 0 ? nullptr : &m_lists[static_cast<size_t>(index)];
}

bool VSecClassInfo::AddRight(int32_t bit, int32_t principal, int32_t right) {
  VSecRightList* list = GetRightList(bit);
  if (list == nullptr) return false;
  list->push_back(VSecRightStruct{principal, right});
  return true;
}

int32_t VSecClassInfo::FindPrincipalRight(int32_t principal, const VSecRightList& list) {
  for (const VSecRightStruct& entry : list)
    if (entry.hUserGroup == principal) return entry.UGRight;
  return 0;
}

int32_t VSecClassInfo::CheckPrincipalRights(int32_t principal, int32_t mask) const {
  if (mask == 0) return 1;
  int32_t result = 1;
  for (int index = 0; index < VSecRights::kCount; ++index) {
    const int32_t bit = VSecRights::RightIndexToFlag(index);
    if ((mask & bit) == 0) continue;
    // The dereference cannot be null, because every flag RightIndexToFlag gives for 0 to 9 is one
    // of kMemberBits.
    const int32_t right = FindPrincipalRight(principal, *GetRightList(bit));
    // Example: mask 24 checks bits 8 and 16. A deny on either returns -1 at once. A missing entry
    // gives 0 unless a later bit is denied.
    if (right == VSecRightStruct::kDeny) return -1;
    if (right == 0) result = 0;
  }
  return result;
}

uint32_t VSecClassInfo::Put(VIO& io) const {
  uint32_t rc = io.Put(hSecClass);
  if (rc == 0) rc = io.PutString(m_name);
  for (const VSecRightList& list : m_lists) {
    if (rc != 0) break;
    rc = io.PutArray(list.data(), static_cast<uint32_t>(list.size()));
  }
  return rc;
}

uint32_t VSecClassInfo::Get(VIO& io) {
  uint32_t rc = io.Get(hSecClass);
  std::string name;
  if (rc == 0) rc = io.GetString(name);
  if (rc == 0) SetName(name);
  for (VSecRightList& list : m_lists) {
    if (rc != 0) break;
    // The lists are read in member order, as Put writes them.
    rc = io.GetArray(list);
  }
  return rc;
}
