// The extractor on any bytes read as an encrypted archive, as a damaged or
// hostile file may hold: AES extra fields of any version and strength, sizes
// shorter than the salt and code, lying verifiers. Invariants: no file or
// temporary file is left after a failure; what comes out has the promised
// size; an encrypted entry that opens with the password never opens with
// another; a listed encrypted entry never opens without a password.
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "archive/zip_extract.h"
#include "fuzz_support.h"

namespace {

const QByteArray kPassword = "Correto-Cavalo-Bateria 42";

QStringList leftIn(const QString& folder) {
  return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QTemporaryDir outDir;
  const QString archive =
      zelt::fuzz::scratchFile(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  const QString target = QDir(outDir.path()).filePath(QStringLiteral("extraido.bak"));

  const zelt::ZipListing listing = zelt::listZipArchive(archive);
  const QString entry =
      listing.ok && !listing.entries.isEmpty() ? listing.entries.front() : QStringLiteral("x");
  const bool encrypted = listing.ok && listing.encrypted.contains(entry);

  const zelt::ZipExtraction x = zelt::extractZipEntry(archive, entry, target, {}, kPassword);
  if (x.ok) {
    FUZZ_CHECK(listing.ok, "an entry came out of an archive whose directory cannot be listed");
    FUZZ_CHECK(leftIn(outDir.path()) == QStringList{QStringLiteral("extraido.bak")},
               "the extracted file is not alone");
    FUZZ_CHECK(static_cast<quint64>(QFileInfo(target).size()) == x.bytes,
               "the extracted file is not the size the directory promised");
    QFile::remove(target);
    if (encrypted) {
      const zelt::ZipExtraction other =
          zelt::extractZipEntry(archive, entry, target, {}, "outra senha qualquer");
      FUZZ_CHECK(!other.ok, "an encrypted entry opened with two passwords");
      FUZZ_CHECK(leftIn(outDir.path()).isEmpty(), "a refused password left a file behind");
    }
  } else {
    FUZZ_CHECK(leftIn(outDir.path()).isEmpty(), "a failed extraction left a file behind");
    FUZZ_CHECK(!x.error.isEmpty(), "a failed extraction gave no reason");
  }
  if (encrypted) {
    const zelt::ZipExtraction none = zelt::extractZipEntry(archive, entry, target);
    FUZZ_CHECK(!none.ok, "an encrypted entry opened without a password");
    FUZZ_CHECK(leftIn(outDir.path()).isEmpty(), "an extraction without a password left a file behind");
  }
  QFile::remove(target);
  return 0;
}
