/*
 * Checks and saves the Backups page's file list; the duplicate test is reached only because an
 * empty entry's refusal throws first.
 */
#include "backup/backup_list.h"

#include "platform/host.h"
#include "platform/ini_file.h"
#include "settings/settings.h"

namespace zelt {

void checkNewBackupEntry(Host& host, const QString& entry, const QStringList& listaArq) {
  if (entry.isEmpty()) refuse(host, backup_list_text::kEmpty);
  if (listaArq.contains(entry, Qt::CaseInsensitive)) refuse(host, backup_list_text::kDuplicate);
}

void saveBackupList(const QString& iniPath, const QStringList& listaArq) {
  IniFile file(iniPath);
  rewriteNumberedSection(file, ini::kBackup, ini::kArquivoPrefix, listaArq);
}

}  // namespace zelt
