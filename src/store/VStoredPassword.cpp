/*
 * Tests a typed password against the stored form that PasswordEncrypted selects, and makes the
 * argon2id form with libsodium.
 */
#include "store/VStoredPassword.h"

#include <sodium.h>

#include "store/VPasswordHash.h"

namespace {

bool SodiumReady() {
  // sodium_init runs once, in a thread-safe static, and its result is cached. When it fails,
  // argon2id tests fail and MakeModern returns empty.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

bool VStoredPassword::Matches(const std::string& typed, const std::string& stored, int32_t encrypted) {
  switch (encrypted) {
    case kPlain:
      return typed == stored;
    case kArgon2id:
      // An empty argon2id column never matches.
      if (!SodiumReady() || stored.empty()) return false;
      return crypto_pwhash_str_verify(stored.c_str(), typed.data(), typed.size()) == 0;
    // Every value other than 0 and 2 is checked as the salted legacy form.
    default:
      return VPasswordHash::Verify(typed, stored);
  }
}

std::string VStoredPassword::MakeModern(const std::string& password) {
  if (!SodiumReady()) return {};
  char out[crypto_pwhash_STRBYTES] = {};
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return {};
  // crypto_pwhash_str wrote a NUL-terminated string into `out`.
  return out;
}
