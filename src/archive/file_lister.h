#pragma once

#include <QString>
#include <QStringList>

namespace zelt {

// A folder-and-mask file lister: the hidden folder list and file list of the
// backups page. It keeps its own current folder (the process's current folder
// is never changed); relative paths resolve against it.
class FileLister {
 public:
  // Starts on the process's current folder with the mask "*.*".
  FileLister();

  // Enters a folder, relative ones against the current folder. An empty text,
  // or the same text as directory(), changes nothing. Throws IoError when the
  // folder does not exist or cannot be entered.
  void setDirectory(const QString& folder);
  // The current folder, absolute, without a final separator except for a root.
  QString directory() const { return directory_; }

  // Several patterns separated by ";", each with "*" and "?"; case is ignored.
  void setMask(const QString& mask);
  QString mask() const { return mask_; }

  // Bare names of the visible files of the folder that match the mask, sorted
  // without regard to case. Read again only after the folder or the mask changed.
  QStringList items() const;

  // A path made absolute against the current folder.
  QString absolutePath(const QString& path) const;

  // The visible files (no folders, no hidden or system files) of a folder that
  // match any of the patterns; sorted without regard to case, each name once.
  // An empty or invalid pattern matches nothing.
  static QStringList matchFiles(const QString& folder, const QStringList& patterns);
  // Whether a name matches one pattern ("*", "?", case ignored; a final ".*"
  // also takes names without an extension).
  static bool wildcardMatch(const QString& pattern, const QString& name);

 private:
  QString directory_;
  QString mask_;
  mutable QStringList items_;
  mutable bool stale_ = true;
};

}  // namespace zelt
