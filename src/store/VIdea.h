#pragma once
// VIdea: the IDEA block cipher, encryption direction only, as published (8
// rounds and the output transformation over 16-bit words, multiplication
// modulo 65537 with 0 standing for 65536). Used by the stored password form:
// the password is the key and a salt the plain text.
//
// Byte and word orders of this server: key word j is byte 2j + 256 * byte
// 2j+1 (the low byte first); a 64-bit block's word 0 is bits 0..15, word 3
// bits 48..63, for the input and the output alike.
//
// The expanded subkeys are wiped when the object goes. One thread at a time.
#include <cstdint>

class VIdea {
 public:
  static constexpr int kSubkeys = 52;

  VIdea() = default;
  ~VIdea();
  VIdea(const VIdea&) = delete;
  VIdea& operator=(const VIdea&) = delete;

  // Expands the 16 key bytes.
  void SetEncryptKey(const unsigned char key[16]);
  // Encrypts one block.
  uint64_t Encrypt(uint64_t block) const;

 private:
  uint16_t m_subkeys[kSubkeys] = {};
};
