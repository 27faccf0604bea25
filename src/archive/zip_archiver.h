#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace zelt {

class Host;

// Our ZIP archive writer (the window's ZipMaster1): packs a list of files,
// patterns and folder trees into one ZIP archive. Each entry bears the bare
// file name; a file of a tree ("<folder>/**") bears the folder's name and its
// path below it, with "/". A name already in the archive (case ignored) is
// renamed: the folder above it as a prefix, else a counter ("nome (2).ext").
// Files with an extension of the store list are stored, all others deflated
// at level 9. The folders are walked while the files found so far are
// compressed on every core; large files are cut into blocks deflated in
// parallel and joined into one ordinary deflate stream. The archive is written to a temporary file beside
// the target and renamed into place only once it is complete. Where the file
// system offers no unnamed temporary files, that file is named "~zelt-" with
// eight hex digits and ".tmp"; such files that a killed run left in the target's
// folder are removed at the start of the next write there.
class ZipArchiver {
 public:
  // Results of add(): 0 on success, one of the others on failure.
  enum Result {
    Ok = 0,
    NotActive = 1,      // the archiver is inactive (no message)
    Busy = 2,           // another add() is under way (no message)
    NothingToDo = 3,    // no file to archive
    CannotCreate = 4,   // the archive cannot be created
    DuplicateName = 5,  // no longer returned: a clashing name is renamed
    ReadError = 6,      // a file could not be read
    WriteError = 7,     // the archive could not be written
    Aborted = 8,        // a progress handler stopped the run
  };

  // host shows the failure boxes and processes pending events after each
  // progress report; it may be null (then nothing is shown).
  explicit ZipArchiver(Host* host);
  ~ZipArchiver();
  ZipArchiver(const ZipArchiver&) = delete;
  ZipArchiver& operator=(const ZipArchiver&) = delete;

  // While inactive, add() refuses to work.
  void setActive(bool active) { active_ = active; }
  bool active() const { return active_; }

  // The archive path, made absolute against currentFolder() when it is set.
  void setZipFileName(const QString& path);
  QString zipFileName() const { return zipFileName_; }

  // The folder against which relative paths and patterns are resolved; the
  // process's current folder at creation.
  void setCurrentFolder(const QString& folder) { currentFolder_ = folder; }
  QString currentFolder() const { return currentFolder_; }

  // The files to pack: full paths of files, patterns ("*", "?") naming the
  // matching visible files of one folder (no subfolders), or a folder and the
  // separator followed by "**": every visible file below it at any depth
  // (hidden files and folders left out, links to folders not followed).
  QStringList& fSpecArgs() { return specs_; }

  // For each file a folder tree takes: the name of the file of the same
  // folder to pack in its place (its own name to pack it as it is). A file
  // of the folder that bears a returned name is then taken only once.
  std::function<QString(const QString& folder, const QString& name)> treeFileName;

  // Packs the listed files into zipFileName(). Returns Ok, or a failure code
  // after its own message box (in Portuguese, naming the reason and the file).
  // A file that cannot be taken (missing, unreadable, changed size while read)
  // is left out without a message. A second call while one runs returns Busy
  // at once. Never throws.
  int add();
  bool busy() const { return busy_; }

  // A file the last add() left out without a message, and why (a file named
  // directly that is missing or not a regular file, a folder that cannot be
  // read, a file that cannot be opened or changed while read). Paths are
  // shown with names that are not UTF-8 read as Windows-1252.
  struct SkippedFile {
    QString path;
    QString reason;
  };
  const QList<SkippedFile>& skipped() const { return skipped_; }
  // The text of the last add()'s failure box (the reason and the file); empty
  // when it succeeded or failed without a box.
  QString lastMessage() const { return lastMessage_; }

  // A file the last add() stored under another name than its own, because
  // the name was already in the archive.
  struct RenamedFile {
    QString path;
    QString name;  // the entry name it got
  };
  const QList<RenamedFile>& renamed() const { return renamed_; }

  // Progress: at the start of the batch (empty item, size 0: the folders are
  // still being walked), when a file starts, repeatedly while it is
  // compressed, when it ends and at the end of the batch (empty item, total
  // size of the files packed). perCent is the current file's bytes done * 100 /
  // size rounded down (0 for an empty file). The reports of a file's start and
  // end, and the processing of pending events after a report, come at most
  // once per report interval capped at 20 ms (all of them at 0).
  std::function<void(const QString& item, quint32 totalSize, int perCent)> onItemProgress;

  // Worker threads; 0 (the default) means one per core.
  void setThreadCount(int count) { threadCount_ = count < 0 ? 0 : count; }
  int threadCount() const { return threadCount_; }
  // Size of the blocks that large files are cut into (clamped to 64 KiB..64 MiB).
  void setBlockSize(int bytes);
  int blockSize() const { return blockSize_; }
  // Whether an unnamed temporary file may be used where the system offers one
  // (the default); off, the named fallback is used everywhere.
  void setUnnamedTemporaryFiles(bool allowed) { unnamedTemporaryFiles_ = allowed; }

  // Least time between two reports while a file is compressed; 0 reports after
  // every block.
  void setReportInterval(int milliseconds) { reportIntervalMs_ = milliseconds < 0 ? 0 : milliseconds; }

  // With a password, every entry is encrypted with AES-256 in the format 7-Zip,
  // WinZip and libarchive read (a new random salt per entry; the keys are
  // derived by the workers). The names stay readable: the format does not
  // hide them. An empty password (the default) writes plain entries.
  void setPassword(const QByteArray& password) { password_ = password; }
  bool encrypts() const { return !password_.isEmpty(); }

  // Whether a file of this name is stored without compression.
  static bool isStoredName(const QString& fileName);
  // The extensions that are stored without compression.
  static const QStringList& storeSuffixes();

 private:
  class Walker;
  class Run;
  Host* host_;
  bool active_ = false;
  bool busy_ = false;
  QString zipFileName_;
  QString currentFolder_;
  QStringList specs_;
  QList<SkippedFile> skipped_;
  QList<RenamedFile> renamed_;
  QString lastMessage_;
  int threadCount_ = 0;
  int blockSize_ = 1 << 20;
  int reportIntervalMs_ = 100;
  bool unnamedTemporaryFiles_ = true;
  QByteArray password_;
};

}  // namespace zelt
