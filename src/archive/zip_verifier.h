#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace zelt {

// One entry of an archive read back: its name and its uncompressed size.
struct ZipCheckEntry {
  QString name;
  quint64 size = 0;
  bool operator==(const ZipCheckEntry&) const = default;
};

// What reading an archive back found.
struct ZipCheck {
  bool ok = false;
  QString error;                 // why it failed, in Portuguese; empty when ok
  QList<ZipCheckEntry> entries;  // in central-directory order (as far as read)
  quint64 bytes = 0;             // uncompressed bytes checked
  quint64 encryptedEntries = 0;  // entries that were AES-encrypted (and decrypted)

  QStringList names() const;
  // Whether the (checked) archive holds an entry of this name and size; the
  // name is compared exactly, as our writer stores it.
  bool holds(const QString& name, quint64 size) const;
};

// Reads a ZIP archive back the way an unpacking program would: finds the end
// of the central directory (ZIP64 too), walks every central entry, checks
// that its local header agrees, inflates (or reads) its data and compares the
// CRC-32 and both sizes with what the directory promises. Nothing is written
// anywhere. Only the methods we write are accepted: stored and deflated,
// plain or AES-encrypted. An encrypted entry is decrypted with `password`
// and its password verifier, authentication code and (AE-1) CRC-32 checked;
// without a password it fails the check.
ZipCheck verifyZipArchive(const QString& path, const QByteArray& password = {});

}  // namespace zelt
