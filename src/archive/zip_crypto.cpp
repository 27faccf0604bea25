/*
 * Implements the AES cryptography of encrypted ZIP entries on OpenSSL. deriveKeys runs
 * PBKDF2-HMAC-SHA1 once per entry and splits the output into an AES key, an HMAC key and a
 * password verifier. Ctr and Mac read those Keys only while they are being constructed, so the
 * caller can wipe the Keys right afterwards. Ctr turns the AES-ECB cipher into a counter-mode
 * keystream that can start at any byte offset. Mac feeds ciphertext to HMAC-SHA1 and keeps the
 * first kMacLength bytes. When setup fails, either class keeps a null context, which ok() reports
 * and every later call refuses.
 */
#include "archive/zip_crypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

namespace zelt::zipcrypt {

namespace {

// PBKDF2 iteration count for every strength; a different count derives different keys, so the
// stored verifier of an existing entry would no longer match.
constexpr int kRounds = 1000;

// The algorithms are looked up once: a lookup per entry costs more than a
// small entry's encryption.
const EVP_CIPHER* ecb(int strength) {
  // Fetched on the first call and kept for the process, since function-local static initialisation
  // runs once. A failed fetch leaves a null slot, which both callers treat as failure.
  static EVP_CIPHER* const ciphers[] = {EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr),
                                        EVP_CIPHER_fetch(nullptr, "AES-192-ECB", nullptr),
                                        EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr)};
  // Maps strength 1, 2, 3 to index 0, 1, 2; any other strength gets null rather than reading past
  // the array.
  return strength >= 1 && strength <= 3 ? ciphers[strength - 1] : nullptr;
}

EVP_MAC* hmac() {
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return mac;
}

}  // namespace

// Key bytes per strength: 1 gives 16, 2 gives 24, 3 gives 32, and anything else gives 0, which
// callers use as the sign of an unknown strength.
int keyLength(int strength) { return strength >= 1 && strength <= 3 ? 8 + 8 * strength : 0; }

// Half the key length: 8, 12 or 16 bytes, and 0 for an unknown strength.
int saltLength(int strength) { return keyLength(strength) / 2; }

bool pbkdf2Sha1(const QByteArray& password, const unsigned char* salt, int saltLength, int rounds, int length,
                unsigned char* out) {
  return PKCS5_PBKDF2_HMAC(password.constData(), static_cast<int>(password.size()), salt, saltLength, rounds,
                           EVP_sha1(), length, out) == 1;
}

bool deriveKeys(const QByteArray& password, const unsigned char* salt, int strength, Keys& keys) {
  const int k = keyLength(strength);
  if (k == 0) return false;
  // Sized for the largest strength, two 32-byte keys plus the verifier (66 bytes); strength 1
  // fills only 2*16+2 = 34 of them.
  unsigned char out[2 * 32 + kVerifierLength];
  // One derivation yields all three pieces back to back; for strength 3 these are bytes 0–31 for
  // AES, 32–63 for HMAC and 64–65 for the verifier.
  if (!pbkdf2Sha1(password, salt, saltLength(strength), kRounds, 2 * k + kVerifierLength, out)) return false;
  keys.strength = strength;
  std::memcpy(keys.aes, out, static_cast<size_t>(k));
  std::memcpy(keys.mac, out + k, static_cast<size_t>(k));
  std::memcpy(keys.verifier, out + 2 * k, kVerifierLength);
  // Clears the stack copy so the derived material stays only in keys.
  OPENSSL_cleanse(out, sizeof out);
  return true;
}

// Also zeroes strength, so a Ctr built from wiped Keys gets no cipher and is not ok().
void wipe(Keys& keys) { OPENSSL_cleanse(&keys, sizeof keys); }

bool randomSalt(unsigned char* salt, int strength) {
  const int n = saltLength(strength);
  // An unknown strength gives n = 0 and returns false before RAND_bytes is reached.
  return n > 0 && RAND_bytes(salt, n) == 1;
}

QString passwordProblem(const QString& password) {
  // Each QChar is a UTF-16 unit, so accented letters and surrogate pairs fall outside 32–126. This
  // check runs before the length check, so a short password with such a character reports the
  // character.
  for (const QChar c : password)
    if (c.unicode() < 32 || c.unicode() > 126)
      return QStringLiteral(
          "A senha de criptografia só pode ter letras sem acento, algarismos, espaços e os "
          "sinais do teclado (caracteres ASCII de 32 a 126).");
  if (password.size() < 12)
    return QStringLiteral("A senha de criptografia precisa de pelo menos 12 caracteres.");
  return QString();
}

// One-shot ECB with padding off, so exactly blocks*16 bytes come out of the single update and
// nothing is held back for a final call.
bool aesBlocks(const Keys& keys, const unsigned char* in, unsigned char* out, size_t blocks) {
  const EVP_CIPHER* cipher = ecb(keys.strength);
  EVP_CIPHER_CTX* ctx = cipher ? EVP_CIPHER_CTX_new() : nullptr;
  if (!ctx) return false;
  int length = 0;
  const bool ok = EVP_EncryptInit_ex(ctx, cipher, nullptr, keys.aes, nullptr) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                  EVP_EncryptUpdate(ctx, out, &length, in, static_cast<int>(blocks * 16)) == 1 &&
                  length == static_cast<int>(blocks * 16);
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

// ctx_ is set only after full initialisation; any failure leaves it null and ok() false.
Ctr::Ctr(const Keys& keys) {
  const EVP_CIPHER* cipher = ecb(keys.strength);
  EVP_CIPHER_CTX* ctx = cipher ? EVP_CIPHER_CTX_new() : nullptr;
  if (!ctx) return;
  if (EVP_EncryptInit_ex(ctx, cipher, nullptr, keys.aes, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    return;
  }
  ctx_ = ctx;
}

Ctr::~Ctr() {
  EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx_));
  // blocks_ holds keystream from the last apply, so it is cleared before the memory is released.
  OPENSSL_cleanse(blocks_, sizeof blocks_);
}

bool Ctr::apply(quint64 offset, unsigned char* data, size_t length) {
  if (!ctx_) return false;
  EVP_CIPHER_CTX* ctx = static_cast<EVP_CIPHER_CTX*>(ctx_);
  // For offset 37: block is 2 and skip is 5, so counter 3 is used first and its first 5 keystream
  // bytes are dropped.
  quint64 block = offset / 16;
  size_t skip = static_cast<size_t>(offset % 16);
  size_t done = 0;
  while (done < length) {
    // A batch of counter blocks (block number + 1, little-endian over 16
    // bytes), encrypted at once, then XORed over the data.
    const size_t want = skip + (length - done);
    // Just enough blocks to cover skip plus the data left, capped at 256 (4096 / 16); longer data
    // takes more passes. For skip 5 and 20 bytes left: want is 25, so count is 2.
    const size_t count = std::min<size_t>((want + 15) / 16, sizeof blocks_ / 16);
    for (size_t i = 0; i < count; ++i) {
      // The counter is the block number plus one, so byte offset 0 uses counter 1.
      quint64 n = block + i + 1;
      unsigned char* b = blocks_ + 16 * i;
      for (int j = 0; j < 8; ++j) {
        b[j] = static_cast<unsigned char>(n & 0xFF);
        n >>= 8;
      }
      // The upper 8 bytes stay zero because the counter is a 64-bit value laid out little-endian
      // in a 16-byte block.
      std::memset(b + 8, 0, 8);
    }
    int outLength = 0;
    // Encrypts the counters in place, turning them into keystream.
    if (EVP_EncryptUpdate(ctx, blocks_, &outLength, blocks_, static_cast<int>(count * 16)) != 1 ||
        outLength != static_cast<int>(count * 16))
      return false;
    // Only the first batch skips bytes: with skip 5 and 2 blocks, at most 27 keystream bytes are
    // used.
    const size_t use = std::min(count * 16 - skip, length - done);
    const unsigned char* k = blocks_ + skip;
    unsigned char* d = data + done;
    for (size_t i = 0; i < use; ++i) d[i] ^= k[i];
    done += use;
    block += count;
    // Every later batch starts on a block boundary.
    skip = 0;
  }
  return true;
}

Mac::Mac(const Keys& keys) {
  EVP_MAC* mac = hmac();
  if (!mac) return;
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  // The parameter constructor takes a non-const char pointer, hence the array; size 0 lets OpenSSL
  // use the string's own length.
  char digest[] = "SHA1";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  // The HMAC key length follows the strength: 16, 24 or 32 bytes of keys.mac.
  if (!ctx || EVP_MAC_init(ctx, keys.mac, static_cast<size_t>(keyLength(keys.strength)), params) != 1) {
    EVP_MAC_CTX_free(ctx);
    return;
  }
  ctx_ = ctx;
}

Mac::~Mac() { EVP_MAC_CTX_free(static_cast<EVP_MAC_CTX*>(ctx_)); }

bool Mac::update(const unsigned char* data, size_t length) {
  // A failed construction makes every update return false.
  return ctx_ && EVP_MAC_update(static_cast<EVP_MAC_CTX*>(ctx_), data, length) == 1;
}

bool Mac::final(unsigned char* code) {
  unsigned char full[EVP_MAX_MD_SIZE];
  size_t length = 0;
  // SHA-1 gives 20 bytes; only the first kMacLength are copied out, and a shorter result counts as
  // failure.
  if (!ctx_ || EVP_MAC_final(static_cast<EVP_MAC_CTX*>(ctx_), full, &length, sizeof full) != 1 ||
      length < static_cast<size_t>(kMacLength))
    return false;
  std::memcpy(code, full, kMacLength);
  return true;
}

}  // namespace zelt::zipcrypt
