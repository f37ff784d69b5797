#pragma once
// VPrincipals: the principals and the class every store and check knows by
// number. Users and groups share one handle space.
#include <cstdint>

struct VPrincipals {
  // Membership makes a user an administrator of the archive (it grants no
  // document or folder right by itself).
  static constexpr int32_t ADMINISTRATORS_GROUP = 1;
  // "Все пользователи": every user belongs to it without a membership row.
  static constexpr int32_t ALL_USERS_GROUP = 2;
  // "Администратор": passes every document and folder check.
  static constexpr int32_t ADMINISTRATOR_USER = 5;
  // Root of the user tree (no row).
  static constexpr int32_t GROUP_TREE_ROOT = -1;
  // The effective class of the root folder and of all that inherits up to it.
  static constexpr int32_t DEFAULT_SECURITY_CLASS = 1;
};
