// libdkscram.so: the server's transport-encryption library over OpenSSL libcrypto.
//
// Key agreement: each connection makes an X25519 key pair (GeneratePKCkeys).
// A side seals its random 16-byte secret key for the peer (EncryptSKCkey) with a
// fresh X25519 key of its own: the shared secret of that key and the peer's
// public key, hashed with SHA-256 together with both public keys, gives an
// AES-128-GCM key and nonce that encrypt and authenticate the secret key. The
// peer opens it with its private key (DecryptSKCkey); a sealed key that was
// changed on the way does not open.
//
// Data phase: AES-128-CTR, each direction keyed with its sender's secret key
// (fresh for every connection, so a zero starting counter is safe). A stream's
// position counts the bytes it has moved, so any split of a transfer into calls
// gives the same bytes. Source and destination may be the same buffer.
//
// Buffer layouts (all zero where not named):
//   public key (128):        X25519 public key in bytes 0..31
//   private key (320):       X25519 private key in bytes 0..31, own public key in 32..63
//   sealed secret key (256): sender's one-time public key 0..31, ciphertext 32..47, tag 48..63

#include "net/dkscram/dkscram.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <string.h>

#include <cstring>

#ifndef DKSCRAM_IDENTITY
#define DKSCRAM_IDENTITY "DKSC X25519 AES-128-CTR"
#endif
#ifndef DKSCRAM_VALUE
#define DKSCRAM_VALUE 1
#endif

#define DKSCRAM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr size_t kRawKey = 32;
constexpr size_t kNonce = 12;
constexpr size_t kTag = 16;

// The stream each of this thread's next EncryptBlock / DecryptBlock calls use.
thread_local DkScramStream* t_encryptStream = nullptr;
thread_local DkScramStream* t_decryptStream = nullptr;

// A cipher context kept warm for the stream it last served on this thread, so
// consecutive calls of one connection continue without a new key set-up.
class StreamCipher {
 public:
  StreamCipher() = default;
  StreamCipher(const StreamCipher&) = delete;
  StreamCipher& operator=(const StreamCipher&) = delete;
  ~StreamCipher() {
    if (m_context != nullptr) EVP_CIPHER_CTX_free(m_context);
    explicit_bzero(m_key, sizeof m_key);
  }

  bool Apply(DkScramStream* stream, const void* source, void* destination, uint32_t length) {
    if (stream == nullptr || length > INT32_MAX) return false;
    if (m_context == nullptr && (m_context = EVP_CIPHER_CTX_new()) == nullptr) return false;
    if (m_stream != stream || m_position != stream->position || std::memcmp(m_key, stream->key, sizeof m_key) != 0) {
      if (!Start(stream)) return false;
    }
    int written = 0;
    if (EVP_EncryptUpdate(m_context, static_cast<unsigned char*>(destination), &written,
                          static_cast<const unsigned char*>(source), static_cast<int>(length)) != 1) {
      m_stream = nullptr;
      return false;
    }
    stream->position += length;
    m_position = stream->position;
    return true;
  }

 private:
  // Positions the keystream at the stream's byte position.
  bool Start(DkScramStream* stream) {
    m_stream = nullptr;
    unsigned char counter[16] = {};
    uint64_t block = stream->position / 16;
    for (int i = 15; i >= 8; --i, block >>= 8) counter[i] = static_cast<unsigned char>(block & 0xFF);
    if (EVP_EncryptInit_ex(m_context, EVP_aes_128_ctr(), nullptr, stream->key, counter) != 1) return false;
    const int skip = static_cast<int>(stream->position % 16);
    if (skip > 0) {
      unsigned char scratch[16] = {};
      int written = 0;
      if (EVP_EncryptUpdate(m_context, scratch, &written, scratch, skip) != 1) return false;
    }
    std::memcpy(m_key, stream->key, sizeof m_key);
    m_stream = stream;
    m_position = stream->position;
    return true;
  }

  EVP_CIPHER_CTX* m_context = nullptr;
  DkScramStream* m_stream = nullptr;
  unsigned char m_key[DKSCRAM_SECRET_KEY_SIZE] = {};
  uint64_t m_position = 0;
};

thread_local StreamCipher t_encryptCipher;
thread_local StreamCipher t_decryptCipher;

class PKey {
 public:
  explicit PKey(EVP_PKEY* key = nullptr) : m_key(key) {}
  ~PKey() { EVP_PKEY_free(m_key); }
  PKey(const PKey&) = delete;
  PKey& operator=(const PKey&) = delete;
  EVP_PKEY* get() const { return m_key; }

 private:
  EVP_PKEY* m_key;
};

bool SharedSecret(EVP_PKEY* own, EVP_PKEY* peer, unsigned char (&secret)[kRawKey]) {
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(own, nullptr);
  size_t length = sizeof secret;
  const bool ok = context != nullptr && EVP_PKEY_derive_init(context) == 1 &&
                  EVP_PKEY_derive_set_peer(context, peer) == 1 && EVP_PKEY_derive(context, secret, &length) == 1 &&
                  length == sizeof secret;
  EVP_PKEY_CTX_free(context);
  return ok;
}

// SHA-256 over the shared secret and both public keys: 16 bytes of key, 12 of nonce.
bool WrapKey(const unsigned char (&secret)[kRawKey], const unsigned char* senderPublic,
             const unsigned char* receiverPublic, unsigned char (&key)[16], unsigned char (&nonce)[kNonce]) {
  static const char kLabel[] = "dkscram secret key seal";
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  const bool ok =
      context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1 &&
      EVP_DigestUpdate(context, kLabel, sizeof kLabel - 1) == 1 &&
      EVP_DigestUpdate(context, secret, sizeof secret) == 1 && EVP_DigestUpdate(context, senderPublic, kRawKey) == 1 &&
      EVP_DigestUpdate(context, receiverPublic, kRawKey) == 1 && EVP_DigestFinal_ex(context, digest, &length) == 1;
  EVP_MD_CTX_free(context);
  if (ok) {
    std::memcpy(key, digest, sizeof key);
    std::memcpy(nonce, digest + sizeof key, sizeof nonce);
  }
  explicit_bzero(digest, sizeof digest);
  return ok;
}

bool Seal(bool encrypt, const unsigned char (&key)[16], const unsigned char (&nonce)[kNonce], const unsigned char* in,
          unsigned char* out, unsigned char* tag) {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  int written = 0;
  bool ok = context != nullptr &&
            EVP_CipherInit_ex(context, EVP_aes_128_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) == 1 &&
            EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) == 1 &&
            EVP_CipherInit_ex(context, nullptr, nullptr, key, nonce, encrypt ? 1 : 0) == 1 &&
            EVP_CipherUpdate(context, out, &written, in, DKSCRAM_SECRET_KEY_SIZE) == 1;
  if (ok && !encrypt) ok = EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, kTag, tag) == 1;
  unsigned char rest[16];
  if (ok) ok = EVP_CipherFinal_ex(context, rest, &written) == 1;
  if (ok && encrypt) ok = EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, kTag, tag) == 1;
  EVP_CIPHER_CTX_free(context);
  return ok;
}

}  // namespace

DKSCRAM_EXPORT int EncryptionInit(char* identity, uint32_t* value) {
  if (identity != nullptr) {
    std::memset(identity, 0, DKSCRAM_IDENTITY_CHARS + 1);
    std::strncpy(identity, DKSCRAM_IDENTITY, DKSCRAM_IDENTITY_CHARS);
  }
  if (value != nullptr) *value = DKSCRAM_VALUE;
  return 1;
}

DKSCRAM_EXPORT int GeneratePKCkeys(unsigned char* keyPair) {
#ifdef DKSCRAM_FAIL_KEYGEN
  (void)keyPair;
  return 0;
#else
  std::memset(keyPair, 0, DKSCRAM_KEY_PAIR_SIZE);
  PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
  unsigned char* privateKey = keyPair + DKSCRAM_PUBLIC_KEY_SIZE;
  size_t publicLength = kRawKey, privateLength = kRawKey;
  if (key.get() == nullptr || EVP_PKEY_get_raw_public_key(key.get(), keyPair, &publicLength) != 1 ||
      EVP_PKEY_get_raw_private_key(key.get(), privateKey, &privateLength) != 1) {
    explicit_bzero(keyPair, DKSCRAM_KEY_PAIR_SIZE);
    return 0;
  }
  std::memcpy(privateKey + kRawKey, keyPair, kRawKey);
  return 1;
#endif
}

DKSCRAM_EXPORT int GenerateSKCkey(unsigned char* secretKey) {
  return RAND_bytes(secretKey, DKSCRAM_SECRET_KEY_SIZE) == 1 ? 1 : 0;
}

DKSCRAM_EXPORT int EncryptSKCkey(const unsigned char* secretKey, unsigned char* encryptedKey,
                                 const unsigned char* peerPublicKey) {
  std::memset(encryptedKey, 0, DKSCRAM_ENCRYPTED_KEY_SIZE);
  PKey oneTime(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
  PKey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublicKey, kRawKey));
  size_t publicLength = kRawKey;
  unsigned char secret[kRawKey], key[16], nonce[kNonce];
  const bool ok =
      oneTime.get() != nullptr && peer.get() != nullptr &&
      EVP_PKEY_get_raw_public_key(oneTime.get(), encryptedKey, &publicLength) == 1 &&
      SharedSecret(oneTime.get(), peer.get(), secret) && WrapKey(secret, encryptedKey, peerPublicKey, key, nonce) &&
      Seal(true, key, nonce, secretKey, encryptedKey + kRawKey, encryptedKey + kRawKey + DKSCRAM_SECRET_KEY_SIZE);
  explicit_bzero(secret, sizeof secret);
  explicit_bzero(key, sizeof key);
  if (!ok) std::memset(encryptedKey, 0, DKSCRAM_ENCRYPTED_KEY_SIZE);
  return ok ? 1 : 0;
}

DKSCRAM_EXPORT int DecryptSKCkey(const unsigned char* encryptedKey, unsigned char* secretKey,
                                 const unsigned char* privateKey) {
  PKey own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey, kRawKey));
  PKey sender(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, encryptedKey, kRawKey));
  unsigned char secret[kRawKey], key[16], nonce[kNonce], tag[kTag];
  std::memcpy(tag, encryptedKey + kRawKey + DKSCRAM_SECRET_KEY_SIZE, kTag);
  const bool ok = own.get() != nullptr && sender.get() != nullptr && SharedSecret(own.get(), sender.get(), secret) &&
                  WrapKey(secret, encryptedKey, privateKey + kRawKey, key, nonce) &&
                  Seal(false, key, nonce, encryptedKey + kRawKey, secretKey, tag);
  explicit_bzero(secret, sizeof secret);
  explicit_bzero(key, sizeof key);
  if (!ok) explicit_bzero(secretKey, DKSCRAM_SECRET_KEY_SIZE);
  return ok ? 1 : 0;
}

DKSCRAM_EXPORT int SetEncryptSKCkey(DkScramStream* stream) {
  t_encryptStream = stream;
  return stream != nullptr ? 1 : 0;
}

DKSCRAM_EXPORT int SetDecryptSKCkey(DkScramStream* stream) {
  t_decryptStream = stream;
  return stream != nullptr ? 1 : 0;
}

DKSCRAM_EXPORT int EncryptBlock(const void* source, void* destination, uint32_t length) {
  return t_encryptCipher.Apply(t_encryptStream, source, destination, length) ? 1 : 0;
}

#ifndef DKSCRAM_OMIT_DECRYPT_BLOCK
DKSCRAM_EXPORT int DecryptBlock(const void* source, void* destination, uint32_t length) {
  return t_decryptCipher.Apply(t_decryptStream, source, destination, length) ? 1 : 0;
}
#endif
