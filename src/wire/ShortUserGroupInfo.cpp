/*
 * Fills one list entry from a full user or group record, copying the handle and numbers as they
 * are and cutting the chosen name to kMaxDisplayChars.
 */
#include "wire/ShortUserGroupInfo.h"

#include "wire/VFixedText.h"

void ShortUserGroupInfo::Assign(const VUserGroupInfo& info) {
  hUG = info.hUG;
  std::string fullName = VFixedText::Get(info.FullName);
  bool useFullName = !fullName.empty() && fullName != " ";
  std::string shown = useFullName ? fullName : VFixedText::Get(info.Name);
  VFixedText::Set(DisplayName, shown.c_str(), kMaxDisplayChars);
  AsGroup = info.AsGroup;
  MemberCount = info.MemberCount;
  Predefined = info.Predefined;
}
