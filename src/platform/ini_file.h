#pragma once

#include <QList>
#include <QString>
#include <memory>
#include <utility>

namespace zelt {

// An INI text file read and written one key at a time, the way the settings
// file has always been kept:
// - section and key names match without regard to letter case;
// - a value is everything after the first "=" of its line, with the blanks
//   around it dropped and one pair of enclosing quotes (' or ") removed; it
//   comes back whole, however long (a long path is never cut);
// - a missing key (or file) gives the caller's default, a present empty one
//   gives the empty text;
// - a section that appears more than once is read as one: its occurrences are
//   searched in file order and the first line with the key wins;
// - a write replaces the key's line or adds it at the end of its section,
//   creating the section and the file; everything else in the file (unknown
//   keys and sections, comments, blank lines) stays as it is.
//
// The file is read again on every call, so an object sees what other objects
// wrote. It is decoded line by line: a line that is valid UTF-8 is UTF-8, any
// other line Windows-1252 (so one line saved by an 8-bit editor spoils nothing
// else). A write never changes the bytes of the lines it did not touch, their
// encoding and line ends included; the lines it writes are UTF-8 and end like
// the file's first line (CRLF or LF); a new file gets the platform's own.
//
// Each change is written to a temporary file in the same folder that then
// replaces the old one, so the file on disk is always whole. On POSIX a new
// file is readable by its owner only (it holds the FTP password) and an
// existing file keeps its mode. A file that nobody may write is read-only, for
// the superuser too. A write that fails throws zelt::Error with the text
// "Unable to write to <path>". A write or erase whose section or key name holds
// a line break throws zelt::Error before the file is touched.
class IniFile {
 public:
  explicit IniFile(const QString& path);

  QString fileName() const { return path_; }

  QString readString(const QString& section, const QString& key, const QString& def) const;
  // Decimal, or hexadecimal after "0x" (any case) when longer than two
  // characters; a value that is no integer gives the default.
  int readInteger(const QString& section, const QString& key, int def) const;
  // Read as an integer: any non-zero value is true.
  bool readBool(const QString& section, const QString& key, bool def) const;

  // Writes key=value as given, so that readString returns exactly the value:
  // a value with blanks at its ends, or enclosed in a pair of quotes (' or "),
  // is written inside one pair of double quotes; any other value is written
  // unquoted. A line break cuts the value there: the rest could not be read
  // back as part of it.
  void writeString(const QString& section, const QString& key, const QString& value);
  void writeInteger(const QString& section, const QString& key, int value);
  // Written as "1" or "0".
  void writeBool(const QString& section, const QString& key, bool value);

  // Removes every occurrence of the section: header lines and their keys.
  void eraseSection(const QString& section);
  bool sectionExists(const QString& section) const;

  using Entries = QList<std::pair<QString, QString>>;  // key, value

  // Every key of the section with its value as readString gives it, in file
  // order across all occurrences of the section (a repeated key appears more
  // than once: the first is the one readString finds). One read of the file
  // for a caller that needs many keys.
  Entries readSection(const QString& section) const;

  // Erases every occurrence of the section and writes the entries as one
  // section at the end of the file, in a single replacement of the file: it
  // either happens whole or not at all. No entries: the section is erased.
  void replaceSection(const QString& section, const Entries& entries);

  // Keeps the writes that follow in memory (reads see them) until commit()
  // puts them all on disk at once: one temporary file written and one rename,
  // so the file is wholly old or wholly new. A commit that fails throws as a
  // write does and leaves the file as it was; writes never committed are
  // dropped. The file is read once, at beginBatch().
  void beginBatch();
  void commit();

  struct Batch;  // the document being edited

 private:
  QString path_;
  std::shared_ptr<Batch> batch_;
};

// Parses an integer the way IniFile::readInteger does; false when the text is
// no integer. Exposed for the callers that hold a value already.
bool parseIniInteger(const QString& text, int* value);

}  // namespace zelt
