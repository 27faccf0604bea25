// AES-encrypted archives: the framing's primitives against published
// vectors, a fixed-salt entry byte for byte, and archives of ours opened by
// 7-Zip and bsdtar (and theirs by us), with wrong passwords and damaged
// bytes refused by every reader.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <random>

#include "archive/zip_archiver.h"
#include "archive/zip_crypto.h"
#include "archive/zip_extract.h"
#include "archive/zip_reading.h"
#include "archive/zip_verifier.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"
#include "zip_readers.h"

using namespace zelt;

namespace {

// Every archive in these tests is written or read with this password; the wrong-password test uses
// one that differs from it only in the last character.
const QByteArray kPassword = "Correto-Cavalo-Bateria 42";

// Vectors and pinned bytes are kept as hex text, and this turns them back into raw bytes.
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }
// Gives the unsigned view that the crypto calls take; the pointer is valid only while the
// QByteArray it came from lives and is unchanged.
const unsigned char* bytes(const QByteArray& b) {
  return reinterpret_cast<const unsigned char*>(b.constData());
}

// The same seed always gives the same bytes, so contents and keys repeat from run to run; each
// byte is the low eight bits of one mt19937 draw.
QByteArray randomBytes(qint64 n, unsigned seed) {
  std::mt19937 gen(seed);
  QByteArray b(n, Qt::Uninitialized);
  for (qint64 i = 0; i < n; ++i) b[i] = static_cast<char>(gen() & 0xFF);
  return b;
}

// Appends the low n bytes of v, least significant first, as zip fields are laid out; le(b, 0x9901,
// 2) appends 01 99, and bits above n bytes are dropped.
void le(QByteArray& b, quint64 v, int n) {
  for (int i = 0; i < n; ++i) b.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The keystream bytes at an offset, as XORed over zeros.
QByteArray keystream(const zipcrypt::Keys& keys, quint64 offset, int length) {
  // XOR over zeros leaves the keystream itself, so blocks can be compared directly with single AES
  // encryptions of counters.
  QByteArray z(length, '\0');
  zipcrypt::Ctr ctr(keys);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns void.
  EXPECT_TRUE(ctr.apply(offset, reinterpret_cast<unsigned char*>(z.data()), static_cast<size_t>(length)));
  return z;
}

QString sevenZip() { return QStringLiteral("7zz"); }

// Runs 7-Zip's test command; -bd turns off the progress display so the output holds only the
// report, and the password is glued onto -p as 7-Zip requires.
test::ToolResult sevenTest(const QString& zip, const QByteArray& password) {
  return test::runTool(sevenZip(), {QStringLiteral("t"), QStringLiteral("-bd"),
                                    QStringLiteral("-p") + QString::fromLatin1(password), zip});
}

// One entry's content as bsdtar gives it out.
test::ToolResult bsdtarOut(const QString& zip, const QString& entry, const QByteArray& password) {
  // Going through sh lets the exit status of bsdtar come back as a ToolResult; the lone "sh" fills
  // $0, so zip, password and entry arrive as $1, $2 and $3 and are quoted in the script.
  return test::runTool(QStringLiteral("sh"),
                       {QStringLiteral("-c"), QStringLiteral("bsdtar -xOf \"$1\" --passphrase \"$2\" \"$3\""),
                        QStringLiteral("sh"), zip, QString::fromLatin1(password), entry});
}

// Waits up to five minutes for large entries; on a non-zero exit it returns a marker text that no
// expected content equals, so the comparison fails and shows it.
QByteArray bsdtarBytes(const QString& zip, const QString& entry, const QByteArray& password) {
  QProcess p;
  p.start(QStringLiteral("bsdtar"), {QStringLiteral("-xOf"), zip, QStringLiteral("--passphrase"),
                                     QString::fromLatin1(password), entry});
  p.waitForFinished(300000);
  return p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray("<bsdtar failed>");
}

// Where each entry's data (salt first, for an encrypted one) starts.
struct Placed {
  zipread::Entry entry;
  // Offset in the archive file of the first data byte, which for an AES entry is the first byte of
  // the salt.
  quint64 dataStart = 0;
};
// Entries come in central-directory order, which the tests match against their own content order;
// the start is taken from each local header because its name and extra lengths need not match the
// central directory's.
std::vector<Placed> placedEntries(const QString& zip) {
  zipread::Reader in(zip);
  const auto d = zipread::findDirectory(in);
  std::vector<Placed> out;
  for (const auto& e : zipread::readDirectory(in, d)) {
    const std::vector<uchar> local = in.readAt(e.offset, 30);
    // The local header is 30 fixed bytes, with the name length at 26 and the extra length at 28,
    // both little-endian; a header at 100 with a 9-byte name and an 11-byte extra gives a data
    // start of 100 + 30 + 9 + 11 = 150.
    const quint64 start = e.offset + 30 + (local[26] | (local[27] << 8)) + (local[28] | (local[29] << 8));
    out.push_back({e, start});
  }
  return out;
}

void flipByte(const QString& path, quint64 offset) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.seek(static_cast<qint64>(offset)));
  char c = 0;
  ASSERT_EQ(f.read(&c, 1), 1);
  // XOR with 0x20 flips exactly one bit, so the byte always changes. The second seek is needed
  // because the read moved the position past the byte.
  c = static_cast<char>(c ^ 0x20);
  ASSERT_TRUE(f.seek(static_cast<qint64>(offset)));
  ASSERT_EQ(f.write(&c, 1), 1);
}

// Tests that compare against both external readers skip unless both programs are found.
bool haveReaders() { return test::hasProgram("7zz") && test::hasProgram("bsdtar"); }

}  // namespace

// The RFC 6070 vectors; the 25-byte case asks for more than one SHA-1 output block, and the
// 16-byte case asks for less.
TEST(ZipCryptoVectors, Pbkdf2HmacSha1OfRfc6070) {
  struct Case {
    QByteArray password;
    QByteArray salt;
    int rounds;
    const char* expected;
  } cases[] = {
      {"password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
      {"password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
      {"password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {QByteArray("pass\0word", 9), QByteArray("sa\0lt", 5), 4096, "56fa6aa75548099dcc37d7f03425e0c3"},
  };
  for (const auto& c : cases) {
    const QByteArray want = hex(c.expected);
    // The output is sized from the expected value, so pbkdf2Sha1 is asked for exactly that many
    // bytes.
    QByteArray out(want.size(), '\0');
    ASSERT_TRUE(zipcrypt::pbkdf2Sha1(c.password, bytes(c.salt), static_cast<int>(c.salt.size()), c.rounds,
                                     static_cast<int>(out.size()),
                                     reinterpret_cast<unsigned char*>(out.data())));
    EXPECT_EQ(out.toHex(), want.toHex()) << c.password.constData() << " " << c.rounds;
  }
}

TEST(ZipCryptoVectors, KeysAreTheThreePartsOfSixtySixBytes) {
  // The entry's keys are one PBKDF2 output of 1000 rounds cut in three.
  const QByteArray salt = hex("000102030405060708090a0b0c0d0e0f");
  QByteArray whole(66, '\0');
  // At strength 3 the 66 bytes are 32 for the AES key, 32 for the MAC key and 2 for the password
  // verifier.
  ASSERT_TRUE(zipcrypt::pbkdf2Sha1(kPassword, bytes(salt), 16, 1000, 66,
                                   reinterpret_cast<unsigned char*>(whole.data())));
  zipcrypt::Keys keys;
  // Only the strength is passed, so the salt length comes from it: 16 bytes for strength 3, as
  // saltLength below confirms.
  ASSERT_TRUE(zipcrypt::deriveKeys(kPassword, bytes(salt), 3, keys));
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(keys.aes), 32), whole.left(32));
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(keys.mac), 32), whole.mid(32, 32));
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(keys.verifier), 2), whole.mid(64, 2));
  EXPECT_EQ(zipcrypt::saltLength(1), 8);
  EXPECT_EQ(zipcrypt::saltLength(3), 16);
  EXPECT_EQ(zipcrypt::keyLength(3), 32);
  // Strengths 1 to 3 are the valid ones; an unknown strength gives a key length of 0 rather than a
  // size.
  EXPECT_EQ(zipcrypt::keyLength(4), 0);
}

// Strengths 1, 2 and 3 use keys of 16, 24 and 32 bytes, each encrypting the same single plaintext
// block.
TEST(ZipCryptoVectors, AesOfFips197) {
  struct Case {
    int strength;
    const char* key;
    const char* cipher;
  } cases[] = {
      {1, "000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {2, "000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {3, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "8ea2b7ca516745bfeafc49904b496089"},
  };
  const QByteArray plain = hex("00112233445566778899aabbccddeeff");
  for (const auto& c : cases) {
    zipcrypt::Keys keys;
    keys.strength = c.strength;
    const QByteArray key = hex(c.key);
    // Only the key's own length is copied, so for strengths 1 and 2 the rest of keys.aes is left
    // as it was and must not be read as key.
    memcpy(keys.aes, key.constData(), static_cast<size_t>(key.size()));
    QByteArray out(16, '\0');
    ASSERT_TRUE(zipcrypt::aesBlocks(keys, bytes(plain), reinterpret_cast<unsigned char*>(out.data()), 1));
    EXPECT_EQ(out.toHex(), hex(c.cipher).toHex()) << c.strength;
  }
}

TEST(ZipCryptoVectors, CounterIsLittleEndianFromOneAndSeekable) {
  zipcrypt::Keys keys;
  const QByteArray key = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  memcpy(keys.aes, key.constData(), 32);
  // Encrypts one chosen 16-byte counter block, which is what the keystream must equal at the
  // matching offset.
  auto block = [&](const QByteArray& counter) {
    QByteArray out(16, '\0');
    EXPECT_TRUE(zipcrypt::aesBlocks(keys, bytes(counter), reinterpret_cast<unsigned char*>(out.data()), 1));
    return out;
  };
  // Block 0 takes counter 1, block 255 counter 256: its low byte is first.
  EXPECT_EQ(keystream(keys, 0, 16), block(hex("01000000000000000000000000000000")));
  EXPECT_EQ(keystream(keys, 16, 16), block(hex("02000000000000000000000000000000")));
  // Block 255 takes counter 256, which is 0x0100 and so is written 00 01 with the low byte first.
  EXPECT_EQ(keystream(keys, 255 * 16, 16), block(hex("00010000000000000000000000000000")));
  // The last block below offset 2^32·16 takes counter 2^32, so the carry must reach the fifth byte
  // and not wrap within 32 bits.
  EXPECT_EQ(keystream(keys, (quint64(1) << 32) * 16 - 16, 16),
            block(hex("00000000010000000000000000000000")));

  // Any cut of the stream gives the same bytes as the whole, also across batches.
  const QByteArray whole = keystream(keys, 0, 20000);
  for (const quint64 at :
       {quint64(0), quint64(1), quint64(15), quint64(16), quint64(4095), quint64(4097), quint64(9999)}) {
    // Capped so that no run passes the 20000 bytes of the whole; at offset 9999 this gives
    // min(10001, 7000) = 7000.
    const int length = static_cast<int>(std::min<quint64>(20000 - at, 7000));
    EXPECT_EQ(keystream(keys, at, length), whole.mid(static_cast<qsizetype>(at), length)) << at;
  }
}

TEST(ZipCryptoVectors, MacIsHmacSha1CutToTenBytes) {
  zipcrypt::Keys keys;
  const QByteArray key = randomBytes(32, 5);
  memcpy(keys.mac, key.constData(), 32);
  const QByteArray data = randomBytes(100000, 6);
  zipcrypt::Mac mac(keys);
  // Construction can fail, so ok() is checked before any update.
  ASSERT_TRUE(mac.ok());
  // Feeding the data in two unequal pieces must give the same code as one HMAC-SHA1 over all of
  // it, truncated to its first 10 bytes.
  ASSERT_TRUE(mac.update(bytes(data), 1000));
  ASSERT_TRUE(mac.update(bytes(data) + 1000, static_cast<size_t>(data.size() - 1000)));
  QByteArray code(10, '\0');
  ASSERT_TRUE(mac.final(reinterpret_cast<unsigned char*>(code.data())));
  EXPECT_EQ(code, QMessageAuthenticationCode::hash(data, key, QCryptographicHash::Sha1).left(10));
}

TEST(ZipCryptoPassword, RulesOfTheSettings) {
  struct Case {
    QString password;
    bool accepted;
  } cases[] = {
      {QStringLiteral("abcdefghijkl"), true},
      {QStringLiteral("abcdefghijk"), false},                   // 11 characters
      {QStringLiteral(" !\"#$%&'()*+,-./~}|{`_^]\\[@"), true},  // the whole printable range's edges
      {QStringLiteral("senha-de-açúcar"), false},               // accents read differently elsewhere
      {QStringLiteral("abcdefghijkl\t"), false},
      {QStringLiteral("abcdefghijkl\x7f"), false},
      {QString(), false},
  };
  // An empty problem text means the password is accepted. The cases put the line at 12 characters,
  // at printable ASCII from space to tilde only, and at refusing the empty password.
  for (const auto& c : cases)
    EXPECT_EQ(zipcrypt::passwordProblem(c.password).isEmpty(), c.accepted) << c.password.toStdString();
}

// A stored AE-1 entry with a fixed salt, built from the primitives: its bytes
// are known (computed once and checked with 7-Zip, which decrypts and
// authenticates them to the text below).
TEST(ZipCryptoVectors, FixedSaltEntryHasKnownBytesThatSevenZipDecrypts) {
  const QByteArray password = "senha-de-teste-123";
  const QByteArray salt = hex("000102030405060708090a0b0c0d0e0f");
  const QByteArray plain = "Conteudo conhecido do teste de cifra.\n";
  zipcrypt::Keys keys;
  // Strength 3 with the 16-byte fixed salt, so the keys and all the bytes derived from them below
  // are the same on every run.
  ASSERT_TRUE(zipcrypt::deriveKeys(password, bytes(salt), 3, keys));
  QByteArray cipher = plain;
  zipcrypt::Ctr ctr(keys);
  // Encrypts in place from offset 0; cipher starts as a copy of the plaintext.
  ASSERT_TRUE(
      ctr.apply(0, reinterpret_cast<unsigned char*>(cipher.data()), static_cast<size_t>(cipher.size())));
  zipcrypt::Mac mac(keys);
  // The code is computed over the ciphertext, not the plaintext, so a reader can check it before
  // decrypting.
  ASSERT_TRUE(mac.update(bytes(cipher), static_cast<size_t>(cipher.size())));
  QByteArray code(10, '\0');
  ASSERT_TRUE(mac.final(reinterpret_cast<unsigned char*>(code.data())));

  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(keys.verifier), 2).toHex(), QByteArray("6fbd"));
  EXPECT_EQ(cipher.toHex(),
            QByteArray("c4e5c3532a84c048c542cff57090579376ea634e8b7f3a132a4a1aa550ea244d170eb7599594"));
  EXPECT_EQ(code.toHex(), QByteArray("6fa51dc5779afa998a01"));

  // The entry in an archive of its own.
  const QByteArray data = salt + QByteArray(reinterpret_cast<const char*>(keys.verifier), 2) + cipher + code;
  // The header carries the plaintext's real CRC, as an AE-1 entry does.
  const quint32 crc = static_cast<quint32>(crc32(0, bytes(plain), static_cast<uInt>(plain.size())));
  QByteArray extra;
  // The AES extra field: header id 0x9901 and data size 7, then vendor version 1 (AE-1), vendor id
  // "AE", strength 3 and real method 0 (stored), 11 bytes in all.
  le(extra, 0x9901, 2);
  le(extra, 7, 2);
  le(extra, 1, 2);
  extra += "AE";
  extra += char(3);
  le(extra, 0, 2);
  const QByteArray name = "conhecido.txt";
  // Builds the local header or, with central set, the central one, which adds the version-made-by
  // field. Both carry flag bit 0 for encryption, method 99, the encrypted size and the plain size.
  auto header = [&](bool central) {
    QByteArray h;
    le(h, central ? 0x02014b50 : 0x04034b50, 4);
    if (central) le(h, 20, 2);
    le(h, 20, 2);
    le(h, 1, 2);
    le(h, 99, 2);
    le(h, 0, 4);  // time and date
    le(h, crc, 4);
    le(h, static_cast<quint64>(data.size()), 4);
    le(h, static_cast<quint64>(plain.size()), 4);
    le(h, static_cast<quint64>(name.size()), 2);
    le(h, static_cast<quint64>(extra.size()), 2);
    // Comment length, disk number, internal attributes (2 each), external attributes and local
    // header offset (4 each): 14 zero bytes. The offset is 0 because the single local header opens
    // the file.
    if (central) h.append(QByteArray(14, 0));  // comment, disk, attributes, offset 0
    return h + name + extra;
  };
  // The local header and its data come first, then the central directory, whose start is
  // remembered for the end record.
  QByteArray zip = header(false) + data;
  const QByteArray cd = header(true);
  const qint64 cdAt = zip.size();
  zip += cd;
  // End of central directory: signature, both disk numbers as zero, one entry on this disk and one
  // in all, directory size and offset, and an empty comment.
  le(zip, 0x06054b50, 4);
  le(zip, 0, 4);
  le(zip, 1, 2);
  le(zip, 1, 2);
  le(zip, static_cast<quint64>(cd.size()), 4);
  le(zip, static_cast<quint64>(cdAt), 4);
  le(zip, 0, 2);
  test::TempDir dir;
  const QString path = dir.write(QStringLiteral("conhecido.zip"), zip);

  // Our own verifier runs before the check for 7zz, so it is tested even where 7-Zip is missing.
  const ZipCheck check = verifyZipArchive(path, password);
  EXPECT_TRUE(check.ok) << check.error.toStdString();
  if (!test::hasProgram("7zz")) GTEST_SKIP() << "7zz (Debian 7zip) not installed";
  QProcess p;
  p.start(sevenZip(), {QStringLiteral("x"), QStringLiteral("-so"),
                       QStringLiteral("-p") + QString::fromLatin1(password), path});
  // Extracts to standard output, so the output must equal the plaintext exactly.
  p.waitForFinished(60000);
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  EXPECT_EQ(p.readAllStandardOutput(), plain);
}

namespace {

struct EncryptedArchive : ::testing::Test {
  void SetUp() override {
    // Skipping in SetUp skips every test of this fixture, including the one with no password.
    if (!haveReaders()) GTEST_SKIP() << "7zz (Debian 7zip) and bsdtar (Debian libarchive-tools) are needed";
    zip.setActive(true);
    zip.setZipFileName(archive);
    zip.setPassword(kPassword);
    // With 64 KiB blocks, the 3 MiB file spans about 48 blocks and the 1 MiB one about 17, so four
    // workers each encrypt parts of the same entry.
    zip.setBlockSize(64 << 10);  // several blocks per large file, encrypted by different workers
    zip.setThreadCount(4);
    // The order matters: later tests index these contents against entries in directory order, with
    // 0 deflated, 1 stored and 3 AE-2. The 19- and 20-byte files sit on either side of the
    // AE-1/AE-2 line.
    contents = {
        {QStringLiteral("LOJA.bak"), test::structuredRows(3 << 20, 3)},  // deflated, many blocks
        {QStringLiteral("fotos.gz"), randomBytes((1 << 20) + 4321, 9)},  // stored, many blocks
        {QStringLiteral("notas.txt"), QByteArray("linha de texto\n").repeated(300)},
        {QStringLiteral("curto.txt"), QByteArray("dezenove bytes!!!!!")},     // 19 bytes: AE-2
        {QStringLiteral("vinte.txt"), QByteArray("exatamente vinte b\r\n")},  // 20 bytes: AE-1
        {QStringLiteral("vazio.txt"), QByteArray()},
        {QStringLiteral("pequeno.gz"), QByteArray("abc")},  // stored and AE-2
        {QStringLiteral("Relatório ação.txt"), QByteArray("nome com acentos\n").repeated(10)},
    };
    // Each content is written under in/, and its path is what the archiver is given to add.
    for (const auto& [name, content] : contents)
      zip.fSpecArgs() << dir.write(QStringLiteral("in/") + name, content);
  }
  test::TempDir dir;
  // The archive keeps this name; the wrong-password test expects it to be the only file left at
  // the top of the temporary directory.
  QString archive = dir.file(QStringLiteral("Sexta-2300.rar"));
  test::RecordingHost host;
  // Declared after dir and host, because members are built in declaration order and archive and
  // zip use them.
  ZipArchiver zip{&host};
  std::vector<std::pair<QString, QByteArray>> contents;
};

}  // namespace

TEST_F(EncryptedArchive, SevenZipBsdtarAndWeReadEveryEntryByteForByte) {
  // The recorded host messages are printed if adding fails.
  ASSERT_EQ(zip.add(), ZipArchiver::Ok) << host.messages.join(QLatin1Char('\n')).toStdString();

  const auto t = sevenTest(archive, kPassword);
  EXPECT_EQ(t.exitCode, 0) << t.output.toStdString();
  // 7-Zip's test exits 0 and prints this line only when every entry decrypts and its checks hold.
  EXPECT_TRUE(t.output.contains(QStringLiteral("Everything is Ok"))) << t.output.toStdString();

  const QString out = dir.file(QStringLiteral("7z-out"));
  const auto x = test::runTool(sevenZip(), {QStringLiteral("x"), QStringLiteral("-bd"),
                                            QStringLiteral("-p") + QString::fromLatin1(kPassword),
                                            QStringLiteral("-o") + out, archive});
  ASSERT_EQ(x.exitCode, 0) << x.output.toStdString();
  const ZipCheck check = verifyZipArchive(archive, kPassword);
  EXPECT_TRUE(check.ok) << check.error.toStdString();
  for (const auto& [name, content] : contents) {
    EXPECT_EQ(test::TempDir::read(QDir(out).filePath(name)), content) << "7-Zip: " << name.toStdString();
    EXPECT_EQ(bsdtarBytes(archive, name, kPassword), content) << "bsdtar: " << name.toStdString();
    const QString target = dir.file(QStringLiteral("nosso/") + name);
    // Created before extraction so the target path's directory exists.
    QDir().mkpath(dir.file(QStringLiteral("nosso")));
    const ZipExtraction ours = extractZipEntry(archive, name, target, {}, kPassword);
    EXPECT_TRUE(ours.ok) << name.toStdString() << ": " << ours.error.toStdString();
    EXPECT_EQ(test::TempDir::read(target), content) << "ours: " << name.toStdString();
    // The verifier's result must also list each entry with its plain size.
    EXPECT_TRUE(check.holds(name, static_cast<quint64>(content.size()))) << name.toStdString();
  }
}

TEST_F(EncryptedArchive, EntriesCarryTheFormatsFieldsAndNamesStayReadable) {
  ASSERT_EQ(zip.add(), ZipArchiver::Ok);
  const QByteArray raw = test::TempDir::read(archive);
  std::vector<Placed> placed = placedEntries(archive);
  ASSERT_EQ(placed.size(), contents.size());
  // Collects each entry's first 16 data bytes, its salt, to prove that none is used twice.
  QSet<QByteArray> salts;
  for (size_t i = 0; i < placed.size(); ++i) {
    const zipread::Entry& e = placed[i].entry;
    const QByteArray& content = contents[i].second;
    SCOPED_TRACE(e.name.toStdString());
    EXPECT_EQ(e.name, contents[i].first);
    EXPECT_EQ(e.aesStrength, 3);
    // Entries of 20 bytes and more are AE-1, shorter ones AE-2, whose CRC field is 0 so that only
    // the authentication code checks them.
    EXPECT_EQ(e.aesVersion, content.size() >= 20 ? 1 : 2);
    EXPECT_EQ(e.method, ZipArchiver::isStoredName(e.name) ? 0 : 8);
    const quint32 crc = static_cast<quint32>(crc32(0, bytes(content), static_cast<uInt>(content.size())));
    EXPECT_EQ(e.crc, e.aesVersion == 1 ? crc : 0u);
    EXPECT_EQ(e.usize, static_cast<quint64>(content.size()));
    if (e.method == 0) {
      // A stored entry grows by exactly the 16-byte salt, the 2-byte verifier and the 10-byte
      // code.
      EXPECT_EQ(e.csize, static_cast<quint64>(content.size()) + 16 + 2 + 10);
    }
    // The local header says the same: flag bit 0, method 99, the AES extra field.
    const uchar* local = bytes(raw) + e.offset;
    // Local header byte 6 holds the flags, bit 0 meaning encrypted, and bytes 8 and 9 hold the
    // method.
    EXPECT_EQ(local[6] & 1, 1);
    EXPECT_EQ(local[8] | (local[9] << 8), 99);
    // The AES field must be the last 11 bytes before the data; for an AE-1 deflated entry that
    // reads 0199 0700 0100 4145 03 0800.
    const QByteArray localExtra = raw.mid(static_cast<qsizetype>(placed[i].dataStart - 11), 11);
    EXPECT_EQ(localExtra.toHex(), (QByteArray("019907000") + char('0' + e.aesVersion) + "00414503" +
                                   (e.method == 8 ? "0800" : "0000")));
    salts.insert(raw.mid(static_cast<qsizetype>(placed[i].dataStart), 16));
    // The plain text is nowhere in the archive; the name is, in the central directory.
    if (content.size() >= 20) {
      // Only contents of 20 bytes or more are searched for, since shorter strings could appear in
      // the archive by chance.
      EXPECT_FALSE(raw.contains(content.left(20)));
    }
    // The name is stored unencrypted at least twice, in the local header and in the central
    // directory.
    EXPECT_GE(raw.count(e.rawName), 2);
  }
  EXPECT_EQ(salts.size(), static_cast<qsizetype>(contents.size())) << "a salt was used twice";
  // The Python reader must still open the archive and list every name, even though it is given no
  // password.
  const auto py = test::pythonRead(archive, false);
  ASSERT_TRUE(py.opened) << py.error.toStdString();
  EXPECT_EQ(py.names().size(), static_cast<qsizetype>(contents.size()));
}

TEST_F(EncryptedArchive, WrongOrMissingPasswordIsRefusedByEveryReader) {
  ASSERT_EQ(zip.add(), ZipArchiver::Ok);
  const QByteArray wrong = "Correto-Cavalo-Bateria 43";
  const auto t = sevenTest(archive, wrong);
  EXPECT_NE(t.exitCode, 0) << t.output.toStdString();
  // 7-Zip must name the password as the cause, not just fail.
  EXPECT_TRUE(t.output.contains(QStringLiteral("Wrong password"))) << t.output.toStdString();
  EXPECT_NE(bsdtarOut(archive, QStringLiteral("LOJA.bak"), wrong).exitCode, 0);

  const ZipCheck check = verifyZipArchive(archive, wrong);
  EXPECT_FALSE(check.ok);
  EXPECT_TRUE(check.error.contains(QStringLiteral("senha incorreta ou arquivo danificado")))
      << check.error.toStdString();
  // Without any password the verifier refuses with a message of its own, distinct from a wrong
  // password.
  const ZipCheck none = verifyZipArchive(archive);
  EXPECT_FALSE(none.ok);
  EXPECT_TRUE(none.error.contains(QStringLiteral("nenhuma senha"))) << none.error.toStdString();

  const QString target = dir.file(QStringLiteral("LOJA.bak"));
  const ZipExtraction x = extractZipEntry(archive, QStringLiteral("LOJA.bak"), target, {}, wrong);
  EXPECT_FALSE(x.ok);
  EXPECT_TRUE(x.error.contains(QStringLiteral("senha incorreta ou arquivo danificado")))
      << x.error.toStdString();
  // A failed extraction must leave no file behind; only the archive remains, since in/ is a
  // directory and not listed.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("Sexta-2300.rar")});

  // The listing tells the encrypted entries without a password.
  const ZipListing listing = listZipArchive(archive);
  ASSERT_TRUE(listing.ok) << listing.error.toStdString();
  // Listing needs no password, yet it marks all eight entries as encrypted.
  EXPECT_EQ(listing.encrypted.size(), static_cast<qsizetype>(contents.size()));
}

TEST_F(EncryptedArchive, AFlippedByteInTheCiphertextOrTheCodeIsFoundByEveryReader) {
  ASSERT_EQ(zip.add(), ZipArchiver::Ok);
  const std::vector<Placed> placed = placedEntries(archive);
  struct Case {
    const char* what;
    size_t entry;
    bool code;  // the authentication code, else the middle of the ciphertext
  } cases[] = {
      {"deflated ciphertext", 0, false}, {"deflated code", 0, true},    {"stored ciphertext", 1, false},
      {"stored code", 1, true},          {"AE-2 ciphertext", 3, false}, {"AE-2 code", 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Placed& p = placed[c.entry];
    // A fresh copy for each case, so only one byte is ever damaged. The old copy is removed first
    // because QFile::copy does not overwrite.
    const QString damaged = dir.file(QStringLiteral("danificado.zip"));
    QFile::remove(damaged);
    ASSERT_TRUE(QFile::copy(archive, damaged));
    // The ciphertext is what is left after the 28 bytes of salt, verifier and code.
    const quint64 cipherLength = p.entry.csize - 28;
    // The code is the last 10 bytes, so csize - 3 lands inside it. Otherwise the flip falls
    // mid-ciphertext after 18 bytes; for fotos.gz (1052897 bytes stored) that is dataStart + 18 +
    // 526448.
    flipByte(damaged, c.code ? p.dataStart + p.entry.csize - 3 : p.dataStart + 18 + cipherLength / 2);

    const auto t = sevenTest(damaged, kPassword);
    EXPECT_NE(t.exitCode, 0) << t.output.toStdString();
    const ZipCheck check = verifyZipArchive(damaged, kPassword);
    EXPECT_FALSE(check.ok);
    EXPECT_TRUE(check.error.contains(QStringLiteral("código de autenticação divergente")) &&
                check.error.contains(p.entry.name))
        << check.error.toStdString();
    const QString target = dir.file(QStringLiteral("saida/") + p.entry.name);
    QDir().mkpath(dir.file(QStringLiteral("saida")));
    const ZipExtraction x = extractZipEntry(damaged, p.entry.name, target, {}, kPassword);
    EXPECT_FALSE(x.ok);
    EXPECT_TRUE(x.error.contains(QStringLiteral("código de autenticação divergente")))
        << x.error.toStdString();
    // A mismatch found at the end must still leave no partial output file.
    EXPECT_TRUE(QDir(dir.file(QStringLiteral("saida"))).entryList(QDir::Files | QDir::Hidden).isEmpty());
  }
}

TEST_F(EncryptedArchive, WithoutAPasswordTheWriterWritesPlainEntries) {
  // An empty password turns encryption off, so every entry has AES version 0.
  zip.setPassword({});
  ASSERT_EQ(zip.add(), ZipArchiver::Ok);
  for (const Placed& p : placedEntries(archive))
    EXPECT_EQ(p.entry.aesVersion, 0) << p.entry.name.toStdString();
  EXPECT_TRUE(verifyZipArchive(archive).ok);
  // The plain archive is readable by verification and an external unzip test, with no password.
  EXPECT_EQ(test::unzipTest(archive).exitCode, 0);
}

// Archives 7-Zip encrypted, as a shop may bring from another machine.
TEST(SevenZipEncrypted, OurReadersOpenAes256And128Archives) {
  if (!test::hasProgram("7zz")) GTEST_SKIP() << "7zz (Debian 7zip) not installed";
  test::TempDir dir;
  // Two MiB of structured rows, big enough that 7-Zip deflates it over many buffers.
  const QByteArray bak = test::structuredRows(2 << 20, 11);
  dir.write(QStringLiteral("in/LOJA.bak"), bak);
  dir.write(QStringLiteral("in/mini.txt"), "abc");
  // The -mem switch chooses 7-Zip's zip encryption; AES256 must be read as strength 3 and AES128
  // as strength 1.
  for (const char* method : {"AES256", "AES128"}) {
    SCOPED_TRACE(method);
    const QString archive = dir.file(QStringLiteral("7z-%1.zip").arg(QLatin1String(method)));
    const auto a = test::runTool(
        sevenZip(), {QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-bd"),
                     QStringLiteral("-mem=") + QLatin1String(method),
                     QStringLiteral("-p") + QString::fromLatin1(kPassword), archive,
                     dir.file(QStringLiteral("in/LOJA.bak")), dir.file(QStringLiteral("in/mini.txt"))});
    ASSERT_EQ(a.exitCode, 0) << a.output.toStdString();
    const std::vector<Placed> placed = placedEntries(archive);
    // The entries appear in the order the files were passed, so LOJA.bak is first.
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(placed[0].entry.aesStrength, QLatin1String(method) == QLatin1String("AES256") ? 3 : 1);
    const ZipCheck check = verifyZipArchive(archive, kPassword);
    EXPECT_TRUE(check.ok) << check.error.toStdString();
    const QString target = dir.file(QStringLiteral("LOJA-%1.bak").arg(QLatin1String(method)));
    const ZipExtraction x = extractZipEntry(archive, QStringLiteral("LOJA.bak"), target, {}, kPassword);
    ASSERT_TRUE(x.ok) << x.error.toStdString();
    EXPECT_EQ(test::TempDir::read(target), bak);
    // Another password must be refused for archives that 7-Zip wrote, too.
    EXPECT_FALSE(verifyZipArchive(archive, "outra senha qualquer").ok);
  }
}
