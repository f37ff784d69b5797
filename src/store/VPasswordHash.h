#pragma once
// VPasswordHash: the salted stored password form of existing archives
// (PasswordEncrypted 1), made and verified here exactly as such archives hold
// it: 22 characters, an 11-character salt followed by an 11-character hash.
// The hash is the IDEA encryption, under the first 16 bytes of the password
// (zero-padded) as the key, of the 64-bit value decoded from the salt; salts
// come from RANMAR. Every character lies between '0' and 'o'.
//
// The form is weak (a 64-bit result, 16 password bytes, no work factor): the
// server verifies it for the accounts that have it and writes the modern form
// (VStoredPassword) from now on.
//
// An object lives for one operation and belongs to one thread.
#include <cstdint>
#include <string>

#include "store/VRanmar.h"

class VPasswordHash {
 public:
  static constexpr size_t kPartLength = 11;
  static constexpr size_t kStoredLength = 2 * kPartLength;

  // An empty stored form; the generator seeded.
  VPasswordHash() = default;
  // Verifies against `stored`.
  explicit VPasswordHash(std::string stored) : m_stored(std::move(stored)) {}

  // A new salt, and the stored form of `password` with it.
  void SetPassword(const std::string& password);
  const std::string& GetStoredText() const { return m_stored; }
  // True when `typed` matches the stored form.
  bool operator==(const std::string& typed) const { return Verify(typed, m_stored); }

  static bool Verify(const std::string& typed, const std::string& stored);
  // Salt + hash of `password`: the salt must be 11 characters.
  static std::string Compute(const std::string& password, const std::string& salt);
  std::string NewSalt();

  // 11 characters, 6 bits each from the least significant group up, 48 added.
  static std::string EncodeValue(uint64_t value);
  // The cipher input of a salt (not the inverse of EncodeValue: the first
  // character is shifted out, the second keeps its low 4 bits).
  static uint64_t DecodeValue(const std::string& salt);

 private:
  VRanmar m_random;
  std::string m_stored;
};
