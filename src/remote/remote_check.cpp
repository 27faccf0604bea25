/*
 * Checks a remote folder on one session in three steps: it lists the folder, uploads a small local
 * temporary file under a random hidden name, then removes that file. A time-out or an untrusted
 * identity propagates to the caller. Other FtpError refusals end the check with a Portuguese
 * failure text that names the folder.
 */
#include "remote/remote_check.h"

#include <QRandomGenerator>
#include <QTemporaryFile>

#include "remote/curl_session.h"
#include "remote/offsite_upload.h"

namespace zelt {

FolderCheck checkRemoteFolder(CurlSession& session, const QString& folder) {
  FolderCheck check;
  // An empty folder is shown as "/" in the messages.
  const QString shown = folder.isEmpty() ? QStringLiteral("/") : folder;
  try {
    bool mlsd = false;
    session.list(folder, mlsd);
  } catch (const FtpTimeout&) {
    throw;
  } catch (const FtpIdentityError&) {
    throw;
  } catch (const FtpError& e) {
    check.failure = QStringLiteral("A pasta remota %1 não existe ou não pode ser lida: ").arg(shown) + e.message();
    return check;
  }

  QTemporaryFile local;
  // The flush comes before the upload, which reads the file by its name, so the test line is
  // already in the file.
  if (!local.open() || local.write("Zelt Backup: teste de gravação\n") < 0 || !local.flush()) {
    check.failure =
        QStringLiteral("O arquivo de teste não pôde ser criado neste computador: ") + local.errorString();
    return check;
  }
  // 64 random bits in hex give each check its own name, so it will not meet a file left behind by
  // an earlier check.
  const QString name =
      QStringLiteral(".zelt-teste-") + QString::number(QRandomGenerator::global()->generate64(), 16);
  const QString remote = remoteJoin(folder, name);
  try {
    session.upload(local.fileName(), remote, false);
  } catch (const FtpTimeout&) {
    throw;
  } catch (const FtpIdentityError&) {
    throw;
  } catch (const FtpError& e) {
    check.failure = QStringLiteral("A pasta remota %1 não permite gravar arquivos: ").arg(shown) + e.message();
    return check;
  }
  try {
    // A refusal here still returns the check, with the leftover name in its text.
    session.remove(remote);
  } catch (const FtpTimeout&) {
    throw;
  } catch (const FtpError& e) {
    // Old backups are removed the same way: the operator must know.
    check.failure =
        QStringLiteral("A pasta remota %1 permite gravar, mas não remover arquivos (ficou %2): ").arg(shown, name) +
        e.message();
  }
  return check;
}

}  // namespace zelt
