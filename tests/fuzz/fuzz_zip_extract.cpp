// The extractor on any bytes, as an archive fetched from elsewhere may hold.
// Invariants: it never leaves a temporary file or half a file behind; what it
// extracts has the size the directory promised; an archive that the
// reader-back finds whole always extracts, and one whose directory cannot be
// listed never does.
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "archive/zip_extract.h"
#include "archive/zip_verifier.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QTemporaryDir outDir;
  const QString archive =
      zelt::fuzz::scratchFile(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  const QString target = QDir(outDir.path()).filePath(QStringLiteral("extraido.bak"));

  const zelt::ZipListing listing = zelt::listZipArchive(archive);
  const QString entry =
      listing.ok && !listing.entries.isEmpty() ? listing.entries.front() : QStringLiteral("x");
  const zelt::ZipExtraction x = zelt::extractZipEntry(archive, entry, target);

  const QStringList left = QDir(outDir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
  if (x.ok) {
    FUZZ_CHECK(listing.ok, "an entry came out of an archive whose directory cannot be listed");
    FUZZ_CHECK(left == QStringList{QStringLiteral("extraido.bak")}, "the extracted file is not alone");
    FUZZ_CHECK(static_cast<quint64>(QFileInfo(target).size()) == x.bytes,
               "the extracted file is not the size the directory promised");
  } else {
    FUZZ_CHECK(left.isEmpty(), "a failed extraction left a file behind");
    FUZZ_CHECK(!x.error.isEmpty(), "a failed extraction gave no reason");
    if (listing.ok && !listing.entries.isEmpty())
      FUZZ_CHECK(!zelt::verifyZipArchive(archive).ok, "a whole archive's first entry did not extract");
  }
  QFile::remove(target);
  return 0;
}
