#pragma once
// VSecurityForUser: a user (or group) under a security class, with a rights
// mask (12 bytes). Keys the rights cache (always with mask 0), the cached right
// checks and the security-for-user lock table (with the mask asked for); two
// keys that differ only in the mask are different entries. A plain value.
#include <cstdint>

#include "cache/VKeyImage.h"

struct VSecurityForUser {
  VSecurityForUser() = default;
  VSecurityForUser(std::int32_t security, std::int32_t user, std::int32_t rights)
      : hSecurity(security), hUser(user), Rights(rights) {}

  // Map order: the byte images (see VKeyImage); equal when all fields are.
  bool operator<(const VSecurityForUser& other) const {
    return VKeyImage::Less({hSecurity, hUser, Rights}, {other.hSecurity, other.hUser, other.Rights});
  }

  std::int32_t hSecurity = 0;
  std::int32_t hUser = 0;
  std::int32_t Rights = 0;  // the ten right bits, 1 to 512
};
static_assert(sizeof(VSecurityForUser) == 12);
