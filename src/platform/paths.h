#pragma once

#include <QFile>
#include <QString>

namespace zelt {

// The platform's path separator: '\\' on Windows, '/' elsewhere.
QChar pathSeparator();

// True when c separates folders on this platform (on Windows '/' counts too).
bool isPathSeparator(QChar c);

// Joins a folder and a name with exactly the platform separator between them.
// An empty folder gives the name alone.
QString joinPath(const QString& folder, const QString& name);

// Whether a folder text ends with a separator (only its last character counts).
bool endsWithSeparator(const QString& folder);

// The folder text with the platform separator appended unless it already ends
// with a separator; an empty text gives the separator alone.
QString withTrailingSeparator(const QString& folder);

// The folder of the running executable, with a trailing separator.
QString executableFolder();

// Small file functions the way the program uses them: none of them throws.
bool fileExists(const QString& path);
bool directoryExists(const QString& path);
bool deleteFile(const QString& path);
// Creates the folder with every missing parent; true when it exists afterwards,
// otherwise false with the system's reason in *error (when given).
bool forceDirectories(const QString& path, QString* error = nullptr);
// Gives a file another name in the same folder, replacing a file that holds
// that name in one step (a reader meets the old file or the new one, never
// neither); false with the system's reason in *error (when given).
bool replaceFile(const QString& from, const QString& to, QString* error = nullptr);
// Opens a file for appending, creating it readable and writable by its owner
// only. A symbolic link in the file's place is never followed: the open is
// refused, *isLink set and *error says so (O_NOFOLLOW where the system has it).
// Otherwise false with the system's reason in *error.
bool openForAppendNoFollow(QFile& file, const QString& path, bool* isLink = nullptr,
                           QString* error = nullptr);

// Whether two paths name the same existing file or folder (links and other
// spellings resolved; letter case ignored on Windows).
bool sameFile(const QString& a, const QString& b);

}  // namespace zelt
