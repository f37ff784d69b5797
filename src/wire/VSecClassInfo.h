#pragma once
// VSecClassInfo: one security class: its handle (0 in a new record; 0 never
// names a class), its name (at most 255 characters) and its ten right lists
// in member order (VSecRights::kMemberBits). Owned and copied by value (the
// class cache copies it in and out).
//
// Wire form (Put / Get): the handle, the name as a string, then the ten
// lists in member order, each a 32-bit count and that many 8-byte entries.
// Reading takes every count through the stream's bound check before it
// allocates, and cuts a longer name at 255 characters.
//
// Thread rules: none of its own; one thread at a time per record.
#include <array>
#include <cstdint>
#include <string>

#include "wire/VSecRightStruct.h"
#include "wire/VSecRights.h"

class VIO;

class VSecClassInfo {
 public:
  static constexpr size_t kMaxName = 255;

  VSecClassInfo() = default;
  explicit VSecClassInfo(int32_t handle, const std::string& name = std::string()) : hSecClass(handle) { SetName(name); }

  const std::string& GetName() const { return m_name; }
  // Keeps at most 255 characters.
  void SetName(const std::string& name) { m_name = name.substr(0, kMaxName); }

  // The list of a right bit (1 to 512); null for any value that is not one
  // right bit.
  VSecRightList* GetRightList(int32_t bit);
  const VSecRightList* GetRightList(int32_t bit) const;
  // The list at member position 0 to 9.
  VSecRightList& MemberList(int index) { return m_lists.at(static_cast<size_t>(index)); }
  const VSecRightList& MemberList(int index) const { return m_lists.at(static_cast<size_t>(index)); }
  // Adds an entry to the list of a right bit; false for a value that is not one right bit.
  bool AddRight(int32_t bit, int32_t principal, int32_t right);

  // The UGRight of the first entry of `list` for the principal; 0 when none.
  static int32_t FindPrincipalRight(int32_t principal, const VSecRightList& list);
  // The principal's own decision on a mask: 1 when it is allowed every
  // right of the mask, -1 as soon as it is denied one of them, 0 otherwise.
  // A mask of 0 gives 1.
  int32_t CheckPrincipalRights(int32_t principal, int32_t mask) const;

  bool operator==(const VSecClassInfo& other) const = default;

  uint32_t Put(VIO& io) const;
  // Fills the record from the stream; on failure the record may hold part of it.
  uint32_t Get(VIO& io);

  int32_t hSecClass = 0;

 private:
  std::string m_name;
  std::array<VSecRightList, VSecRights::kCount> m_lists;
};
