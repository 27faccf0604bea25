/*
 * Parses a ZIP archive through positioned reads. findDirectory finds the end record in the file's
 * tail and follows the ZIP64 locator when a 32-bit field is saturated. readDirectory turns the
 * central directory into Entry values, with the ZIP64 and AES extra fields applied. readEntry
 * checks an entry's local header and streams its stored or raw-deflated data to a sink. Every
 * length read from the file is checked against the file or buffer before use, and every failure is
 * thrown as Bad through fail.
 */
#include "archive/zip_reading.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "archive/zip_crypto.h"

namespace zelt::zipread {

namespace {

constexpr quint32 kLocalSig = 0x04034b50;
constexpr quint32 kCentralSig = 0x02014b50;
constexpr quint32 kEndSig = 0x06054b50;
constexpr quint32 kEnd64Sig = 0x06064b50;
constexpr quint32 kLocator64Sig = 0x07064b50;
// A 32-bit size or offset holding this value is to be read from the ZIP64 extra field instead.
constexpr quint32 kMax32 = 0xFFFFFFFFu;

// Decodes byte by byte, so the host's byte order does not matter; callers must keep the bytes in
// bounds.
quint16 le16(const uchar* p) { return static_cast<quint16>(p[0] | (p[1] << 8)); }
quint32 le32(const uchar* p) {
  return static_cast<quint32>(le16(p)) | (static_cast<quint32>(le16(p + 2)) << 16);
}
quint64 le64(const uchar* p) {
  return static_cast<quint64>(le32(p)) | (static_cast<quint64>(le32(p + 4)) << 32);
}

// The ZIP64 extra field replaces the 32-bit values that hold 0xFFFFFFFF, in order.
void applyZip64(Entry& e, const uchar* extra, size_t length, bool bigU, bool bigC, bool bigO) {
  // Walks the extra field as records of id, size and payload; a record whose size runs past the
  // field fails.
  size_t i = 0;
  while (i + 4 <= length) {
    const quint16 id = le16(extra + i);
    const quint16 size = le16(extra + i + 2);
    if (i + 4 + size > length) fail(QStringLiteral("campo extra inválido em ") + e.name);
    if (id == 0x0001) {
      const uchar* p = extra + i + 4;
      size_t left = size;
      // Values appear only for the fields marked big, in the order usize, csize, offset; if only
      // csize is big, it occupies the first 8 bytes.
      auto take = [&](quint64& v) {
        if (left < 8) fail(QStringLiteral("campo ZIP64 curto em ") + e.name);
        v = le64(p);
        p += 8;
        left -= 8;
      };
      if (bigU) take(e.usize);
      if (bigC) take(e.csize);
      if (bigO) take(e.offset);
      return;
    }
    i += 4 + size;
  }
  // A saturated field with no ZIP64 record cannot be resolved.
  if (bigU || bigC || bigO) fail(QStringLiteral("campo ZIP64 ausente em ") + e.name);
}

// The AES extra field of an entry with method 99: its version, strength and
// the method its data was compressed with.
void applyAes(Entry& e, const uchar* extra, size_t length) {
  size_t i = 0;
  while (i + 4 <= length) {
    const quint16 id = le16(extra + i);
    const quint16 size = le16(extra + i + 2);
    if (i + 4 + size > length) fail(QStringLiteral("campo extra inválido em ") + e.name);
    if (id == zipcrypt::kExtraId) {
      const uchar* p = extra + i + 4;
      // Payload layout: 2 bytes of version, the two letters, 1 byte of strength and 2 bytes of the
      // real method, so at least 7 bytes.
      if (size < 7 || p[2] != 'A' || p[3] != 'E')
        fail(QStringLiteral("campo de criptografia inválido em ") + e.name);
      e.aesVersion = le16(p);
      e.aesStrength = p[4];
      // Overwrites method 99 with the real compression method; readEntryData still expects kMethod
      // in the local header of these entries.
      e.method = le16(p + 5);
      if ((e.aesVersion != 1 && e.aesVersion != 2) || zipcrypt::keyLength(e.aesStrength) == 0)
        fail(QStringLiteral("criptografia de versão desconhecida em ") + e.name);
      return;
    }
    i += 4 + size;
  }
  // An entry flagged as encrypted with method 99 but no AES record is refused.
  fail(QStringLiteral("campo de criptografia ausente em ") + e.name);
}

}  // namespace

void fail(const QString& reason) { throw Bad{reason}; }

Reader::Reader(const QString& path) : file_(path) {
  if (!file_.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
    fail(QStringLiteral("não foi possível abrir o arquivo: ") + file_.errorString());
  // Taken once at open; every bound check in readAt compares against this value.
  size_ = static_cast<quint64>(file_.size());
}

void Reader::readAt(quint64 offset, uchar* to, qint64 length) {
  // Subtracts only after checking offset <= size, so nothing overflows. A negative length becomes
  // huge when cast and fails. Offset 90 with length 20 in a 100-byte file fails.
  if (offset > size_ || static_cast<quint64>(length) > size_ - offset)
    fail(QStringLiteral("arquivo truncado"));
  if (!file_.seek(static_cast<qint64>(offset)))
    fail(QStringLiteral("erro de leitura: ") + file_.errorString());
  qint64 done = 0;
  while (done < length) {
    // Loops because a read may return fewer bytes than asked; 0 (end of file) and -1 (error) both
    // fail.
    const qint64 n = file_.read(reinterpret_cast<char*>(to) + done, length - done);
    if (n <= 0) fail(QStringLiteral("erro de leitura: ") + file_.errorString());
    done += n;
  }
}

std::vector<uchar> Reader::readAt(quint64 offset, qint64 length) {
  // Checked before the buffer is made: a length read from the file may be absurd.
  if (offset > size_ || static_cast<quint64>(length) > size_ - offset)
    fail(QStringLiteral("arquivo truncado"));
  std::vector<uchar> bytes(static_cast<size_t>(length));
  readAt(offset, bytes.data(), length);
  return bytes;
}

Directory findDirectory(Reader& in) {
  // The end record is 22 bytes plus a comment of at most 65535.
  const quint64 tail = std::min<quint64>(in.size(), 22 + 65535);
  if (tail < 22) fail(QStringLiteral("arquivo pequeno demais para ser um ZIP"));
  const quint64 tailStart = in.size() - tail;
  const std::vector<uchar> buf = in.readAt(tailStart, static_cast<qint64>(tail));
  qint64 at = -1;
  // Scans backwards, so the last candidate is taken. A candidate counts only if 22 plus its
  // comment length ends exactly at the end of the file.
  for (qint64 i = static_cast<qint64>(tail) - 22; i >= 0; --i) {
    const uchar* p = buf.data() + i;
    if (le32(p) == kEndSig && static_cast<quint64>(i) + 22 + le16(p + 20) == tail) {
      at = i;
      break;
    }
  }
  if (at < 0) fail(QStringLiteral("fim do diretório central não encontrado"));
  const uchar* e = buf.data() + at;
  // Both disk numbers must be zero; multi-part archives are refused.
  if (le16(e + 4) != 0 || le16(e + 6) != 0) fail(QStringLiteral("arquivo em várias partes"));
  // The record keeps count at 10, size at 12 and offset at 16; Directory's order is count, offset,
  // size.
  Directory d{le16(e + 10), le32(e + 16), le32(e + 12)};
  const quint64 endPos = tailStart + static_cast<quint64>(at);
  // If any field is saturated, all three values come from the ZIP64 record, not only the saturated
  // ones.
  if (d.count == 0xFFFF || d.offset == kMax32 || d.size == kMax32) {
    if (endPos < 20) fail(QStringLiteral("localizador ZIP64 ausente"));
    // The 20-byte locator sits right before the end record; its 64-bit field at byte 8 gives the
    // position of the ZIP64 end record.
    const std::vector<uchar> loc = in.readAt(endPos - 20, 20);
    if (le32(loc.data()) != kLocator64Sig) fail(QStringLiteral("localizador ZIP64 ausente"));
    const quint64 recordPos = le64(loc.data() + 8);
    const std::vector<uchar> rec = in.readAt(recordPos, 56);
    if (le32(rec.data()) != kEnd64Sig) fail(QStringLiteral("registro ZIP64 inválido"));
    d.count = le64(rec.data() + 32);
    d.size = le64(rec.data() + 40);
    d.offset = le64(rec.data() + 48);
  }
  // After this, readDirectory can read d.size bytes at d.offset without a truncation failure.
  if (d.offset > in.size() || d.size > in.size() - d.offset)
    fail(QStringLiteral("diretório central fora do arquivo"));
  return d;
}

std::vector<Entry> readDirectory(Reader& in, const Directory& d) {
  const std::vector<uchar> cd = in.readAt(d.offset, static_cast<qint64>(d.size));
  std::vector<Entry> entries;
  // Each central entry takes at least 46 bytes: a count beyond that is a lie.
  entries.reserve(static_cast<size_t>(std::min<quint64>(d.count, cd.size() / 46)));
  size_t pos = 0;
  // count is trusted only as far as the bytes allow: a short record or a missing signature fails,
  // and leftover bytes fail after the loop.
  for (quint64 n = 0; n < d.count; ++n) {
    if (pos + 46 > cd.size() || le32(cd.data() + pos) != kCentralSig)
      fail(QStringLiteral("entrada %1 do diretório central inválida").arg(n + 1));
    const uchar* h = cd.data() + pos;
    const size_t nameLen = le16(h + 28), extraLen = le16(h + 30), commentLen = le16(h + 32);
    // Each length is at most 65535, so the sum cannot overflow.
    if (pos + 46 + nameLen + extraLen + commentLen > cd.size())
      fail(QStringLiteral("entrada %1 do diretório central truncada").arg(n + 1));
    Entry e;
    e.rawName = QByteArray(reinterpret_cast<const char*>(h + 46), static_cast<qsizetype>(nameLen));
    // Flag bit 11 marks UTF-8 names; without it the bytes are read as Latin-1. rawName keeps the
    // bytes for comparison with the local header.
    e.name = (le16(h + 8) & 0x0800) ? QString::fromUtf8(e.rawName) : QString::fromLatin1(e.rawName);
    e.method = le16(h + 10);
    e.crc = le32(h + 16);
    e.csize = le32(h + 20);
    e.usize = le32(h + 24);
    e.offset = le32(h + 42);
    // Each field equal to kMax32 is replaced from the ZIP64 extra field.
    applyZip64(e, h + 46 + nameLen, extraLen, e.usize == kMax32, e.csize == kMax32, e.offset == kMax32);
    // Flag bit 0 marks an encrypted entry.
    if (le16(h + 8) & 0x0001) {
      // Only the AES form is read; the old ZIP encryption is too weak to trust.
      if (e.method != zipcrypt::kMethod)
        fail(QStringLiteral("entrada com criptografia não suportada: ") + e.name);
      applyAes(e, h + 46 + nameLen, extraLen);
    } else if (e.method == zipcrypt::kMethod) {
      fail(QStringLiteral("entrada com criptografia não suportada: ") + e.name);
    }
    entries.push_back(std::move(e));
    pos += 46 + nameLen + extraLen + commentLen;
  }
  // The entries must use up the directory exactly.
  if (pos != cd.size()) fail(QStringLiteral("diretório central com sobra de dados"));
  return entries;
}

Inflater::Inflater() {
  std::memset(&z_, 0, sizeof z_);
  // Negative window bits select raw deflate with no zlib header or trailer; the CRC-32 is computed
  // separately by the caller.
  if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) fail(QStringLiteral("sem memória para descompactar"));
}

Inflater::~Inflater() { inflateEnd(&z_); }

namespace {

// The decryption of one entry: the keystream and the authentication code,
// and where the ciphertext and the code lie.
struct Decryption {
  std::unique_ptr<zipcrypt::Ctr> ctr;
  std::unique_ptr<zipcrypt::Mac> mac;
  quint64 cipherStart = 0;
  // take advances it after each chunk, so authentic with rest set knows where the code computation
  // stopped.
  quint64 next = 0;  // the first ciphertext byte not read yet
  // Position of the stored code: csize minus the 10 code bytes after the start of the data.
  quint64 macAt = 0;
  // Set before final runs, so the handler in readEntry never finalises the same context a second
  // time.
  bool checked = false;  // the code was compared

  // Whether the stored code is the one of the ciphertext; with `rest` the
  // ciphertext not read yet is taken into it first.
  bool authentic(Reader& in, bool rest) {
    std::vector<uchar> buf;
    // Feeds the unread ciphertext into the code computation in 1 MiB pieces, without decrypting
    // it.
    while (rest && next < macAt) {
      const qint64 n = static_cast<qint64>(std::min<quint64>(macAt - next, 1 << 20));
      buf.resize(static_cast<size_t>(n));
      in.readAt(next, buf.data(), n);
      if (!mac->update(buf.data(), buf.size())) return false;
      next += static_cast<quint64>(n);
    }
    checked = true;
    uchar stored[zipcrypt::kMacLength], computed[zipcrypt::kMacLength];
    in.readAt(macAt, stored, zipcrypt::kMacLength);
    return mac->final(computed) && std::memcmp(stored, computed, zipcrypt::kMacLength) == 0;
  }
};

QString macFailure(const Entry& e) {
  return QStringLiteral("código de autenticação divergente (senha incorreta ou arquivo danificado): ") +
         e.name;
}

quint64 readEntryData(Reader& in, const Entry& e, quint64 dataLimit, Inflater& inflater,
                      std::vector<uchar>& inBuf, std::vector<uchar>& outBuf, const Sink& sink,
                      const QByteArray& password, Decryption& dec) {
  uchar local[30];
  // The local header must start before the central directory.
  if (e.offset > dataLimit) fail(QStringLiteral("cabeçalho local fora do lugar: ") + e.name);
  in.readAt(e.offset, local, 30);
  if (le32(local) != kLocalSig) fail(QStringLiteral("cabeçalho local inválido: ") + e.name);
  const quint16 nameLen = le16(local + 26), extraLen = le16(local + 28);
  // Compares raw bytes, not decoded names, so an encoding difference cannot hide a mismatch.
  const std::vector<uchar> name = in.readAt(e.offset + 30, nameLen);
  if (QByteArray(reinterpret_cast<const char*>(name.data()), nameLen) != e.rawName)
    fail(QStringLiteral("nome divergente no cabeçalho local: ") + e.name);
  // An AES entry's local header must still say 99, while e.method holds the real method.
  if (le16(local + 8) != (e.aesVersion ? zipcrypt::kMethod : e.method))
    fail(QStringLiteral("método divergente no cabeçalho local: ") + e.name);
  // Data starts after the local header's own name and extra field, whose lengths can differ from
  // the central ones.
  const quint64 start = e.offset + 30 + nameLen + extraLen;
  // For an AES entry, csize also covers the salt, verifier and code, so all of them must end
  // before dataLimit.
  if (start > dataLimit || e.csize > dataLimit - start)
    fail(QStringLiteral("dados fora do lugar: ") + e.name);

  quint32 crc = static_cast<quint32>(crc32(0, nullptr, 0));
  quint64 produced = 0;
  quint64 left = e.csize;
  quint64 at = start;
  // An encrypted entry: salt and verifier, the ciphertext, the authentication code.
  if (e.aesVersion) {
    if (password.isEmpty()) fail(QStringLiteral("entrada cifrada e nenhuma senha informada: ") + e.name);
    const int saltLength = zipcrypt::saltLength(e.aesStrength);
    // For strength 3: 16 bytes of salt, 2 of verifier and 10 of code, so 28 bytes are not
    // ciphertext.
    const quint64 overhead =
        static_cast<quint64>(saltLength) + zipcrypt::kVerifierLength + zipcrypt::kMacLength;
    if (e.csize < overhead) fail(QStringLiteral("dados cifrados incompletos: ") + e.name);
    // 16 is the largest salt, so this fits every strength.
    uchar head[16 + zipcrypt::kVerifierLength];
    in.readAt(start, head, saltLength + zipcrypt::kVerifierLength);
    zipcrypt::Keys keys;
    if (!zipcrypt::deriveKeys(password, head, e.aesStrength, keys))
      fail(QStringLiteral("falha na criptografia: ") + e.name);
    // Checked before any data is read, so a wrong password is usually refused without decrypting.
    const bool verified = std::memcmp(keys.verifier, head + saltLength, zipcrypt::kVerifierLength) == 0;
    auto ctr = std::make_unique<zipcrypt::Ctr>(keys);
    auto mac = std::make_unique<zipcrypt::Mac>(keys);
    // Wiped before the checks below, so none of their failures leaves key material in keys.
    zipcrypt::wipe(keys);
    if (!verified) fail(QStringLiteral("senha incorreta ou arquivo danificado: ") + e.name);
    if (!ctr->ok() || !mac->ok()) fail(QStringLiteral("falha na criptografia: ") + e.name);
    dec.ctr = std::move(ctr);
    dec.mac = std::move(mac);
    // Ctr offsets are taken relative to cipherStart, so the first ciphertext byte uses counter 1.
    at = dec.cipherStart = dec.next = start + static_cast<quint64>(saltLength) + zipcrypt::kVerifierLength;
    left = e.csize - overhead;
    // Equals start + csize - 10, the 10 code bytes that close the entry.
    dec.macAt = at + left;
  }
  // The data's next n bytes, decrypted when the entry is encrypted.
  auto take = [&](uchar* to, qint64 n) {
    in.readAt(at, to, n);
    if (!dec.ctr) return;
    // The code covers ciphertext, so update must run before apply decrypts the buffer in place.
    if (!dec.mac->update(to, static_cast<size_t>(n)) ||
        !dec.ctr->apply(at - dec.cipherStart, to, static_cast<size_t>(n)))
      fail(QStringLiteral("falha na criptografia: ") + e.name);
    // at itself is advanced by the caller after take returns.
    dec.next = at + static_cast<quint64>(n);
  };
  if (e.method == 0) {
    // Stored data must be exactly as long as the uncompressed size, after any AES overhead is
    // removed.
    if (left != e.usize) fail(QStringLiteral("tamanho divergente: ") + e.name);
    while (left > 0) {
      const qint64 n = static_cast<qint64>(std::min<quint64>(left, inBuf.size()));
      take(inBuf.data(), n);
      crc = static_cast<quint32>(crc32_z(crc, inBuf.data(), static_cast<z_size_t>(n)));
      if (sink) sink(inBuf.data(), static_cast<size_t>(n));
      at += static_cast<quint64>(n);
      left -= static_cast<quint64>(n);
    }
    produced = e.usize;
  } else if (e.method == 8) {
    // Resets instead of re-initialising, so one zlib state serves entry after entry.
    inflater.reset();
    z_stream& z = inflater.stream();
    z.avail_in = 0;
    bool ended = false;
    while (!ended) {
      // Input runs out before output does: inflate may still hold output for
      // an empty input, so only a call that can make no progress ends it.
      if (z.avail_in == 0 && left > 0) {
        const qint64 n = static_cast<qint64>(std::min<quint64>(left, inBuf.size()));
        take(inBuf.data(), n);
        at += static_cast<quint64>(n);
        left -= static_cast<quint64>(n);
        z.next_in = inBuf.data();
        z.avail_in = static_cast<uInt>(n);
      }
      z.next_out = outBuf.data();
      z.avail_out = static_cast<uInt>(outBuf.size());
      const int rc = inflate(&z, Z_NO_FLUSH);
      const size_t got = outBuf.size() - z.avail_out;
      crc = static_cast<quint32>(crc32_z(crc, outBuf.data(), got));
      produced += got;
      // Checked before the sink call, so the sink never receives more than usize bytes in total.
      if (produced > e.usize) fail(QStringLiteral("tamanho divergente: ") + e.name);
      if (sink && got > 0) sink(outBuf.data(), got);
      if (rc == Z_STREAM_END)
        ended = true;
      else if (rc != Z_OK && rc != Z_BUF_ERROR)
        fail(QStringLiteral("dados compactados corrompidos: ") + e.name);
      else if (rc == Z_BUF_ERROR && z.avail_in == 0 && left == 0)
        fail(QStringLiteral("dados compactados incompletos: ") + e.name);
    }
    // Input left after the stream ended means extra compressed bytes this entry does not account
    // for.
    if (z.avail_in != 0 || left != 0) fail(QStringLiteral("sobra de dados compactados: ") + e.name);
    z.avail_in = 0;
  } else {
    fail(QStringLiteral("método de compressão desconhecido: ") + e.name);
  }
  if (produced != e.usize) fail(QStringLiteral("tamanho divergente: ") + e.name);
  // rest is false because take has already fed every ciphertext byte into the code.
  if (dec.mac && !dec.authentic(in, false)) fail(macFailure(e));
  // AE-2 keeps no CRC-32: the authentication code stands for it.
  if (e.aesVersion != 2 && crc != e.crc) fail(QStringLiteral("CRC divergente: ") + e.name);
  // Includes the AES overhead, since csize covers it.
  return start + e.csize;
}

}  // namespace

quint64 readEntry(Reader& in, const Entry& e, quint64 dataLimit, Inflater& inflater,
                  std::vector<uchar>& inBuf, std::vector<uchar>& outBuf, const Sink& sink,
                  const QByteArray& password) {
  // Lives outside the try so the handler can see how far decryption got.
  Decryption dec;
  try {
    return readEntryData(in, e, dataLimit, inflater, inBuf, outBuf, sink, password, dec);
  } catch (const Bad&) {
    // Damaged ciphertext shows first as damaged compressed data: the
    // authentication code names the real cause.
    if (dec.mac && !dec.checked && !dec.authentic(in, true)) fail(macFailure(e));
    // Rethrows the original reason when the code matches or was already checked; a read failure
    // inside authentic replaces it.
    throw;
  }
}

}  // namespace zelt::zipread
