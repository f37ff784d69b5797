/*
 * Makes and checks the salted stored password form. Compute decodes the salt's 11 characters into
 * a 64-bit value, encrypts it with IDEA under the password's first 16 bytes, and appends the
 * 11-character encoding of the result to the salt. NewSalt builds 64 bits from two 32-bit draws of
 * the generator. SetPassword keeps a fresh salt with its hash, and Verify recomputes with the
 * stored salt.
 */
#include "store/VPasswordHash.h"

#include <sodium.h>

#include <cstring>

#include "store/VIdea.h"

std::string VPasswordHash::EncodeValue(uint64_t value) {
  std::string text(kPartLength, '0');
  // Each character carries 6 bits plus '0', lowest group first; for example 65 (1·64 + 1) encodes
  // as "11000000000".
  for (size_t i = 0; i < kPartLength; ++i) text[i] = static_cast<char>('0' + ((value >> (6 * i)) & 0x3F));
  return text;
}

uint64_t VPasswordHash::DecodeValue(const std::string& salt) {
  uint64_t value = 0;
  for (size_t i = 0; i < kPartLength && i < salt.size(); ++i) {
    // The character's code as a signed byte, widened with its sign.
    const int64_t digit = static_cast<int64_t>(static_cast<signed char>(salt[i])) - '0';
    value = (value | static_cast<uint64_t>(digit)) << 6;
  }
  return value;
}

std::string VPasswordHash::Compute(const std::string& password, const std::string& salt) {
  unsigned char key[16] = {};
  // A password longer than 16 bytes is cut; a shorter one leaves the remaining key bytes zero.
  std::memcpy(key, password.data(), password.size() < sizeof key ? password.size() : sizeof key);
  uint64_t result = 0;
  {
    VIdea idea;
    idea.SetEncryptKey(key);
    result = idea.Encrypt(DecodeValue(salt));
  }
  // The block ends the cipher object first, so the key copy is cleared after its last use.
  sodium_memzero(key, sizeof key);
  return salt + EncodeValue(result);
}

std::string VPasswordHash::NewSalt() {
  const uint64_t low = m_random.Next32();
  const uint64_t high = m_random.Next32();
  return EncodeValue(low | (high << 32));
}

void VPasswordHash::SetPassword(const std::string& password) {
  m_stored = Compute(password, NewSalt());
}

bool VPasswordHash::Verify(const std::string& typed, const std::string& stored) {
  if (stored.size() != kStoredLength) return false;
  const std::string computed = Compute(typed, stored.substr(0, kPartLength));
  // Only the hash halves are compared, in constant time; the salt half matches because it was
  // reused.
  return sodium_memcmp(computed.data() + kPartLength, stored.data() + kPartLength, kPartLength) == 0;
}
