#pragma once
// VStoredPassword: the three forms a password has in UserGroupInfo, told
// apart by the column PasswordEncrypted, and the one test of a typed password
// against any of them:
//   0 (or NULL)  kPlain     the password itself (compared byte for byte)
//   1            kIdea      the 22-character salted form of existing
//                           archives (VPasswordHash); any value other than
//                           0 and 2 is read as this form too
//   2            kArgon2id  the modern form the server writes from now on:
//                           libsodium's argon2id string (interactive limits,
//                           about 100 characters, fits the 255-character column)
// The modern form costs tens of milliseconds and 64 MB of memory per test by
// design: callers run it outside every lock.
//
// Stateless; any thread.
#include <cstdint>
#include <string>

class VStoredPassword {
 public:
  static constexpr int32_t kPlain = 0;
  static constexpr int32_t kIdea = 1;
  static constexpr int32_t kArgon2id = 2;

  // True when `typed` opens the stored password of form `encrypted`.
  static bool Matches(const std::string& typed, const std::string& stored, int32_t encrypted);
  // The modern stored form of `password` (a new salt each time); empty when
  // libsodium cannot make it (out of memory).
  static std::string MakeModern(const std::string& password);
};
