#include "backup/archive_step.h"

#include "archive/file_lister.h"
#include "archive/temporary_output.h"
#include "archive/zip_archiver.h"
#include "platform/host.h"
#include "platform/native_files.h"
#include "platform/paths.h"

namespace zelt {

namespace {

// Only the letters a to z change case.
QString upperAscii(const QString& s) {
  QString r = s;
  for (QChar& c : r)
    if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 'a' + 'A');
  return r;
}

// Position of the character that ends an entry's folder part, or -1.
qsizetype folderEnd(const QString& entry) {
  qsizetype pos = -1;
  for (qsizetype i = 0; i < entry.size(); ++i) {
    const QChar c = entry[i];
#ifdef Q_OS_WIN
    if (isPathSeparator(c) || c == QLatin1Char(':')) pos = i;
#else
    if (isPathSeparator(c)) pos = i;
#endif
  }
  return pos;
}

}  // namespace

QString gdbCopyName(const QString& name) {
  return upperAscii(name).replace(QStringLiteral(".GDB"), QStringLiteral(".bkp"), Qt::CaseInsensitive);
}

void zipMaster1ItemProgress(Host& host, bool ativa, int perCent) { host.setProgress(ativa ? perCent : 0); }

void bindZipMaster1ItemProgress(ZipArchiver& zipMaster1, Host& host, const bool& ativa) {
  zipMaster1.onItemProgress = [&host, &ativa](const QString&, quint32, int perCent) {
    zipMaster1ItemProgress(host, ativa, perCent);
  };
}

bool isGdbName(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot >= 0 && upperAscii(name.mid(dot)) == QLatin1String(".GDB");
}

// A ".GDB" file is copied beside itself to its ".bkp" copy, which is archived
// in its place; the copy's path, made or not.
QString copyGdb(Host& host, const QString& directory, const QString& name) {
  host.setStatusText(1, QStringLiteral("Copiando arquivo para Backup..."));
  const QString copy = directory + pathSeparator() + gdbCopyName(name);
  if (fileExists(copy)) deleteFile(copy);
  copyFile(directory + pathSeparator() + name, copy);
  return copy;
}

int runArchiveStep(Host& host, ZipArchiver& zipMaster1, FileLister& lister, const QString& archivePath,
                   const QString& arquivoZip, const QStringList& listaArq, bool& ativa) {
  zipMaster1.setActive(true);
  // Inside a folder tree ("<folder>/**") the ".GDB" rule holds too.
  zipMaster1.treeFileName = [&host](const QString& folder, const QString& name) {
    if (!isGdbName(name)) return name;
    copyGdb(host, folder, name);
    return gdbCopyName(name);
  };
  zipMaster1.setZipFileName(archivePath);
  zipMaster1.fSpecArgs().clear();

  if (!arquivoZip.isEmpty()) {
    host.setStatusText(1, QStringLiteral("Gravando arquivo ") + arquivoZip);
    host.processEvents();
    zipMaster1.fSpecArgs() << arquivoZip;
  }

  const qsizetype count = listaArq.size();
  for (qsizetype i = 0; i < count; ++i) {
    const QString entry = listaArq.at(i);
    host.setStatusText(1, QStringLiteral("Gravando Arquivo ") + entry);
    host.processEvents();
    if (entry.contains(QLatin1Char('*'))) {
      zipMaster1.fSpecArgs() << entry;
      continue;
    }

    lister.setDirectory(entry.left(folderEnd(entry) + 1));
    const QString directory = lister.directory();
    QString rest = entry;
    rest.remove(directory, Qt::CaseInsensitive);
    const QString filePart = endsWithSeparator(directory) ? rest : rest.mid(1);
    lister.setMask(filePart.left(100));

    const QStringList names = lister.items();
    if (names.isEmpty() && !filePart.isEmpty() && !filePart.contains(QLatin1Char('?')) &&
        !filePart.contains(QLatin1Char(';'))) {
      // One file named directly: when it is missing or not a regular file the
      // writer names it among the files left out (a hidden one stays out quietly).
      const QString path = directory + pathSeparator() + filePart;
      const native::Kind kind = native::status(path).kind;
      if (kind == native::Kind::Missing || kind == native::Kind::Other) zipMaster1.fSpecArgs() << path;
    }
    for (const QString& name : names) {
      QString path = directory + pathSeparator() + name;
      if (isGdbName(name)) path = copyGdb(host, directory, name);
      zipMaster1.fSpecArgs() << path;
    }
  }

  // A bare pattern resolves against the folder of the last plain entry.
  zipMaster1.setCurrentFolder(lister.directory());
  ativa = true;
  host.setStatusText(1, QStringLiteral("Executando Backup..."));
  host.processEvents();
  return zipMaster1.add();
}

}  // namespace zelt
