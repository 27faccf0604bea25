/*
 * Provides the archive entry points built on zipread. isZipArchive inspects the first four bytes
 * of a file. listZipArchive turns the central directory into a list of names. extractZipEntry
 * finds an entry and checks the target path and free space. It then streams the data through
 * readEntry into a TemporaryOutput, which is committed only after readEntry has returned. Bad and
 * bad_alloc are caught here and turned into an ok flag with a Portuguese reason.
 */
#include "archive/zip_extract.h"

#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <vector>

#include "archive/temporary_output.h"
#include "archive/zip_reading.h"

namespace zelt {

namespace {

// Size of each of the two buffers, so one extraction holds about 2 MiB of buffers whatever the
// entry size.
constexpr size_t kChunk = 1 << 20;

}  // namespace

bool isZipArchive(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  // A file shorter than four bytes yields a shorter head, which matches neither signature.
  const QByteArray head = file.read(4);
  return head == QByteArrayLiteral("PK\x03\x04") || head == QByteArrayLiteral("PK\x05\x06");
}

ZipListing listZipArchive(const QString& path) {
  ZipListing listing;
  try {
    zipread::Reader in(path);
    const zipread::Directory d = zipread::findDirectory(in);
    for (const zipread::Entry& e : zipread::readDirectory(in, d)) {
      listing.entries << e.name;
      // aesVersion is nonzero only for entries readDirectory accepted as AES; any other encryption
      // throws and fails the whole listing.
      if (e.aesVersion) listing.encrypted << e.name;
    }
    listing.ok = true;
  } catch (const zipread::Bad& bad) {
    // Entries gathered before the failure stay in the lists, but ok stays false.
    listing.error = bad.reason;
  } catch (const std::bad_alloc&) {
    listing.error = QStringLiteral("sem memória para ler o diretório central");
  }
  return listing;
}

ZipExtraction extractZipEntry(const QString& archive, const QString& entryName, const QString& target,
                              const std::function<void(int percent)>& progress, const QByteArray& password) {
  ZipExtraction result;
  // Declared outside the try so both handlers can discard it.
  TemporaryOutput out;
  try {
    zipread::Reader in(archive);
    const zipread::Directory d = zipread::findDirectory(in);
    const std::vector<zipread::Entry> entries = zipread::readDirectory(in, d);
    const zipread::Entry* entry = nullptr;
    // Names may repeat in an archive; the first match in directory order wins.
    for (const zipread::Entry& e : entries)
      if (e.name == entryName) {
        entry = &e;
        break;
      }
    if (!entry) zipread::fail(QStringLiteral("entrada não encontrada: ") + entryName);
    result.bytes = entry->usize;

    // QFileInfo::exists follows links, so a dangling link reports false; isSymLink catches that
    // case.
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
      zipread::fail(QStringLiteral("o arquivo %1 já existe").arg(target));
    // A disk that cannot hold the entry is found before the long extraction.
    const QString folder = QFileInfo(target).absolutePath();
    const QStorageInfo disk(folder);
    // Unknown free space (an invalid volume or a negative count) skips the check instead of
    // failing.
    if (disk.isValid() && disk.bytesAvailable() >= 0 &&
        static_cast<quint64>(disk.bytesAvailable()) < entry->usize)
      zipread::fail(QStringLiteral("espaço insuficiente em %1: são necessários %2 bytes, há %3 livres")
                        .arg(folder)
                        .arg(entry->usize)
                        .arg(disk.bytesAvailable()));

    removeTemporaryLeftovers(folder);
    QString error;
    if (!out.open(target, true, error))
      zipread::fail(QStringLiteral("não foi possível criar o arquivo: ") + error);

    int shown = -1;
    quint64 written = 0;
    auto report = [&](quint64 done) {
      if (!progress) return;
      // An empty entry shows 100 at once, which also avoids dividing by zero; 512 of 2048 bytes
      // gives 25.
      const int percent = entry->usize == 0 ? 100 : static_cast<int>(done * 100 / entry->usize);
      // Only changes are passed on, and readEntry never delivers more than usize bytes, so
      // progress is called at most 101 times.
      if (percent != shown) {
        shown = percent;
        progress(percent);
      }
    };
    report(0);
    zipread::Inflater inflater;
    std::vector<uchar> inBuf(kChunk), outBuf(kChunk);
    // d.offset is the data limit: the entry's data must end before the central directory starts.
    zipread::readEntry(
        in, *entry, d.offset, inflater, inBuf, outBuf,
        [&](const uchar* data, size_t length) {
          QString why;
          // A write failure throws from inside the sink, unwinds through readEntry and lands in
          // the handler below.
          if (!out.write(reinterpret_cast<const char*>(data), static_cast<qint64>(length), why))
            zipread::fail(QStringLiteral("erro ao gravar o arquivo extraído: ") + why);
          written += length;
          report(written);
        },
        password);
    report(written);
    // Reached only after readEntry returned, that is, after its size, CRC-32 and authentication
    // checks passed.
    if (!out.commit(error)) zipread::fail(QStringLiteral("erro ao gravar o arquivo extraído: ") + error);
    result.ok = true;
  } catch (const zipread::Bad& bad) {
    // Drops the partial temporary output, including data the sink had already written.
    out.discard();
    result.error = bad.reason;
  } catch (const std::bad_alloc&) {
    out.discard();
    result.error = QStringLiteral("sem memória para extrair");
  }
  return result;
}

}  // namespace zelt
