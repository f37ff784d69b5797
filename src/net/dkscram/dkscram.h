/* dkscram: the transport-encryption library of the server (libdkscram.so), as
 * the transports call it. Nine entry points with fixed buffer sizes; every
 * buffer belongs to the caller.
 *
 * Keys: GeneratePKCkeys makes a key-agreement pair for one connection;
 * GenerateSKCkey makes a random 16-byte secret key; EncryptSKCkey seals it for
 * the peer's public key; DecryptSKCkey opens the peer's sealed key with the own
 * private key. The data phase uses AES-128-CTR, each direction keyed with its
 * sender's secret key.
 *
 * Key state: EncryptBlock and DecryptBlock take no key; they use the stream that
 * SetEncryptSKCkey / SetDecryptSKCkey last selected on the calling thread. Each
 * connection keeps its own two DkScramStream values and selects them before
 * each block call, so concurrent connections never share or swap keys.
 *
 * Results: non-zero on success, 0 on failure. */
#ifndef DKSCRAM_H
#define DKSCRAM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DKSCRAM_IDENTITY_CHARS 65 /* the identity buffer holds this many characters and a NUL */
#define DKSCRAM_PUBLIC_KEY_SIZE 128
#define DKSCRAM_PRIVATE_KEY_SIZE 320
#define DKSCRAM_KEY_PAIR_SIZE 448 /* public key, then private key */
#define DKSCRAM_SECRET_KEY_SIZE 16
#define DKSCRAM_ENCRYPTED_KEY_SIZE 256

/* One direction of one connection: its key and how many bytes it has moved. */
typedef struct DkScramStream {
  unsigned char key[DKSCRAM_SECRET_KEY_SIZE];
  uint64_t position;
} DkScramStream;

typedef int (*DkScramEncryptionInit)(char* identity, uint32_t* value);
typedef int (*DkScramGeneratePKCkeys)(unsigned char* keyPair);
typedef int (*DkScramGenerateSKCkey)(unsigned char* secretKey);
typedef int (*DkScramEncryptSKCkey)(const unsigned char* secretKey, unsigned char* encryptedKey,
                                    const unsigned char* peerPublicKey);
typedef int (*DkScramDecryptSKCkey)(const unsigned char* encryptedKey, unsigned char* secretKey,
                                    const unsigned char* privateKey);
typedef int (*DkScramSetStream)(DkScramStream* stream);
typedef int (*DkScramBlock)(const void* source, void* destination, uint32_t length);

int EncryptionInit(char* identity, uint32_t* value);
int GeneratePKCkeys(unsigned char* keyPair);
int GenerateSKCkey(unsigned char* secretKey);
int EncryptSKCkey(const unsigned char* secretKey, unsigned char* encryptedKey, const unsigned char* peerPublicKey);
int DecryptSKCkey(const unsigned char* encryptedKey, unsigned char* secretKey, const unsigned char* privateKey);
int SetEncryptSKCkey(DkScramStream* stream);
int SetDecryptSKCkey(DkScramStream* stream);
int EncryptBlock(const void* source, void* destination, uint32_t length);
int DecryptBlock(const void* source, void* destination, uint32_t length);

#ifdef __cplusplus
}
#endif

#endif
