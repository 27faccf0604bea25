#pragma once

// The framing of AES-encrypted ZIP entries as 7-Zip, WinZip and libarchive
// read them: keys from the password by PBKDF2-HMAC-SHA1 (1000 rounds), the
// AES cipher in counter mode with a little-endian counter that starts at 1,
// and HMAC-SHA1 over the ciphertext cut to 10 bytes. The primitives are
// OpenSSL's; only the framing is ours.

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <memory>

namespace zelt::zipcrypt {

constexpr int kVerifierLength = 2;
constexpr int kMacLength = 10;
constexpr quint16 kExtraId = 0x9901;
constexpr quint16 kMethod = 99;
// Entries of fewer bytes than this are written as AE-2 (no CRC-32, which
// would tell something of so short a content); longer ones as AE-1.
constexpr quint64 kAe1MinimumSize = 20;

// Strength 1, 2 or 3: AES-128, -192 or -256. Zero for an unknown strength.
int keyLength(int strength);
int saltLength(int strength);

// The keys of one entry: the AES key, the HMAC key and the password verifier.
struct Keys {
  int strength = 3;
  unsigned char aes[32] = {};
  unsigned char mac[32] = {};
  unsigned char verifier[kVerifierLength] = {};
};

// PBKDF2-HMAC-SHA1 of the password and salt: `length` bytes into `out`.
bool pbkdf2Sha1(const QByteArray& password, const unsigned char* salt, int saltLength, int rounds, int length,
                unsigned char* out);

// Encrypts whole 16-byte blocks with the entry's AES key alone (no chaining).
bool aesBlocks(const Keys& keys, const unsigned char* in, unsigned char* out, size_t blocks);

// Overwrites the keys with zeros.
void wipe(Keys& keys);

// Derives the keys from the password and the entry's salt (saltLength(strength)
// bytes). False when OpenSSL fails.
bool deriveKeys(const QByteArray& password, const unsigned char* salt, int strength, Keys& keys);

// saltLength(strength) random bytes from the system's generator; false when it fails.
bool randomSalt(unsigned char* salt, int strength);

// The password rules of the settings: 12 characters or more, each printable
// ASCII (32 to 126). The reason in Portuguese, or empty when it is fine.
QString passwordProblem(const QString& password);

// The keystream of one entry, usable at any byte offset: blocks of the
// stream may be encrypted in any order, by any thread, each with its own Ctr.
class Ctr {
 public:
  explicit Ctr(const Keys& keys);
  ~Ctr();
  Ctr(const Ctr&) = delete;
  Ctr& operator=(const Ctr&) = delete;
  bool ok() const { return ctx_ != nullptr; }
  // XORs the keystream that starts `offset` bytes into the entry's data over
  // `data` (encrypts or decrypts in place). False when OpenSSL fails.
  bool apply(quint64 offset, unsigned char* data, size_t length);

 private:
  void* ctx_ = nullptr;  // EVP_CIPHER_CTX
  unsigned char blocks_[4096];
};

// HMAC-SHA1 over the ciphertext, in order.
class Mac {
 public:
  explicit Mac(const Keys& keys);
  ~Mac();
  Mac(const Mac&) = delete;
  Mac& operator=(const Mac&) = delete;
  bool ok() const { return ctx_ != nullptr; }
  bool update(const unsigned char* data, size_t length);
  // The first kMacLength bytes of the code; false when OpenSSL fails.
  bool final(unsigned char* code);

 private:
  void* ctx_ = nullptr;  // EVP_MAC_CTX
};

}  // namespace zelt::zipcrypt
