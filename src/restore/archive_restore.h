#pragma once

#include <QString>
#include <functional>

#include "restore/database_restore.h"

namespace zelt {

class Host;
class OdbcConnection;

// Whether an entry's name can become a file beside the archive: a bare file
// name, without a folder part (either slash), a drive, control characters,
// or "." and "..".
bool isPlainEntryName(const QString& name);

// The click on "&Confirma Restore" for the chosen file, a .bak or an archive
// of ours (a ZIP, whatever its name: recognised by its content).
//
// A .bak goes to executaRestore as it is. For an archive, [Restore]
// CaminhoRestore gets the archive's path first; the first entry whose name
// ends in ".bak" (any case) is extracted beside the archive (a temporary
// file, its CRC-32 and size checked, then given the entry's name), restored
// through executaRestore, and deleted afterwards however the restore ended.
// The log gets "-- EXTRAINDO <entry> DE <archive>" and an empty line before
// the restore's own lines. Nothing is sent to the server when the archive
// holds no .bak ("-- O ARQUIVO <archive> NÃO CONTÉM BACKUP DE BANCO (.bak)"),
// when its directory or the entry is damaged, when the entry's name is not a
// bare file name, when a file of that name is already there, or when the disk
// cannot take it: one "-- ERRO AO EXTRAIR ..." line then says why. The
// progress bar follows the extraction.
//
// An encrypted entry is decrypted with the settings' SenhaCifra; where the
// settings hold none, askPassword is asked ("Senha do arquivo cifrado:"). No
// password, a wrong one or a failed authentication stops the restore before
// the server is asked anything ("senha incorreta ou arquivo danificado", or
// the precise reason), with no extracted file left.
RestoreOutcome restoreFromFile(Host& host, OdbcConnection& conexao, OdbcConnection& conRestore,
                               const QString& settingsFile, const QString& dataLinkFile,
                               const QString& chosenFile, RestoreLog& memo2,
                               const RestoreCancel& cancel = RestoreCancel(),
                               const std::function<QString(const QString& prompt)>& askPassword = {});

}  // namespace zelt
