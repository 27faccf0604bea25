#pragma once

#include <QFile>
#include <QString>

namespace zelt {

// A file written beside its target that takes the target's place only when it
// is complete, so a reader (or a later run) never meets half a file and an
// older target stays whole until then. Where the system offers unnamed
// temporary files (Linux O_TMPFILE) a killed writer leaves nothing behind;
// elsewhere the file is named "~zelt-" with eight hex digits and ".tmp", kept
// locked while written, and removeTemporaryLeftovers() clears such files of
// killed runs. Every failure gives the system's own reason.
class TemporaryOutput {
 public:
  TemporaryOutput() = default;
  ~TemporaryOutput() { discard(); }
  TemporaryOutput(const TemporaryOutput&) = delete;
  TemporaryOutput& operator=(const TemporaryOutput&) = delete;

  // allowUnnamed false forces the named file (tests of the fallback).
  bool open(const QString& target, bool allowUnnamed, QString& error);
  bool write(const char* data, qint64 len, QString& error);
  bool seek(quint64 pos, QString& error);
  bool resize(quint64 size, QString& error);
  // Flushes to the disk and puts the complete file in the target's place,
  // replacing an older one.
  bool commit(QString& error);
  // Drops an unfinished file.
  void discard();

 private:
#ifdef _WIN32
  QFile file_;
#else
  int fd_ = -1;
#endif
  QString target_;
  QString path_;  // the named file; empty while an unnamed one is written
};

// Removes from the folder the temporary files of ours that killed runs left
// behind and that no running writer holds.
void removeTemporaryLeftovers(const QString& folder);

// Whether a file name is one of our temporary files ("~zelt-0a1b2c3d.tmp").
bool isTemporaryOutputName(const QString& name);

// Copies a file, replacing the target; true on success, otherwise false with
// the system's reason in *error (when given). The copy is written to a
// temporary file of ours beside the target (a TemporaryOutput) that replaces
// it only when whole, so an older target stays intact when the copy fails and
// a killed copy leaves nothing the next one does not clear.
bool copyFile(const QString& source, const QString& target, QString* error = nullptr);

}  // namespace zelt
