#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace zelt {

// Whether the file's content starts the way a ZIP archive does: a local
// header, or the end record of an empty archive. The name is not looked at.
bool isZipArchive(const QString& path);

// The entries an archive's central directory lists, in its order.
struct ZipListing {
  bool ok = false;
  QString error;  // why the directory could not be read, in Portuguese
  QStringList entries;
  QStringList encrypted;  // those of them that are AES-encrypted
};
ZipListing listZipArchive(const QString& path);

// How an extraction ended.
struct ZipExtraction {
  bool ok = false;
  QString error;      // why it failed, in Portuguese; empty when ok
  quint64 bytes = 0;  // the entry's size
};

// Extracts the first entry named `entryName` to `target`, which must not
// exist yet. The data is inflated in pieces of 1 MiB into a temporary file of
// ours beside the target (so memory stays flat whatever the size), its CRC-32
// and size are compared with the directory's, and only then does it take the
// target's name. A damaged entry, a disk that fills up or any other failure
// leaves no file behind. `progress`, when given, gets the share done (0 to
// 100) each time it grows. An AES-encrypted entry is decrypted with
// `password`; its verifier, authentication code and (AE-1) CRC-32 must agree
// before the target is made.
ZipExtraction extractZipEntry(const QString& archive, const QString& entryName, const QString& target,
                              const std::function<void(int percent)>& progress = {},
                              const QByteArray& password = {});

}  // namespace zelt
