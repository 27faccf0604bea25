#pragma once

#include <QString>
#include <QStringList>

namespace zelt {

class Host;

// Messages of the backup list on the Backups page.
namespace backup_list_text {
inline const QString kEmpty = QStringLiteral("Informe o(s) arquivo(s) para backup.");
inline const QString kDuplicate = QStringLiteral("Arquivo já consta na lista para backup.");
}  // namespace backup_list_text

// Checks an entry before it joins the backup list: an empty entry and one
// already listed (letter case ignored) show their message through the host,
// then the silent abort is thrown. Existence is not checked: a missing file is
// met by the next run.
void checkNewBackupEntry(Host& host, const QString& entry, const QStringList& listaArq);

// Rewrites section Backup of the settings file from the list, Arquivo0,
// Arquivo1, ... in list order, in one replacement of the file; an empty list
// leaves no section. Throws zelt::Error when the file cannot be written.
void saveBackupList(const QString& iniPath, const QStringList& listaArq);

}  // namespace zelt
