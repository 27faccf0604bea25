#pragma once

#include <QString>
#include <QStringList>

namespace zelt {

class Host;
class ZipArchiver;
class FileLister;

// The archive stretch of a backup run: makes zipMaster1 active, points it at
// archivePath, lists the database backup file (arquivoZip, when not empty) and
// every entry of the backup list (patterns with "*" unchanged, other entries
// expanded through the lister, ".GDB" files replaced by their ".bkp" copies),
// sets ativa and packs the archive. Returns add()'s result.
// An entry whose folder cannot be entered throws IoError before anything is
// written; the caller's clean-up then runs.
int runArchiveStep(Host& host, ZipArchiver& zipMaster1, FileLister& lister, const QString& archivePath,
                   const QString& arquivoZip, const QStringList& listaArq, bool& ativa);

// The handler of the archive's progress reports: the progress bar follows the
// current file only while the archive is written (ativa).
void zipMaster1ItemProgress(Host& host, bool ativa, int perCent);

// Binds zipMaster1's progress reports to zipMaster1ItemProgress; ativa is
// read at each report, so it must outlive zipMaster1's use.
void bindZipMaster1ItemProgress(ZipArchiver& zipMaster1, Host& host, const bool& ativa);

// Name of the ".bkp" copy of a ".GDB" file: letters a to z upper-cased, then
// every ".GDB" replaced by ".bkp".
QString gdbCopyName(const QString& name);

}  // namespace zelt
