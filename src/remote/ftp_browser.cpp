/*
 * Connects with the configuration page's FTP settings, loads a remote folder into the file table
 * and downloads its ticked rows, keeping each row's progress text current. conectaFtp copies the
 * settings into the FtpClient and connects. loadRemoteFolder lists a folder into RemoteFileTable
 * rows, and downloadTicked walks those rows and calls FtpClient::Get. The TransferState references
 * are shared state: downloadTicked clears carregar and sets tamanhoAtual and totalKb before each
 * file, and workProgress and workEnd read them. The folder helpers stop ".." navigation from
 * climbing above the configured top folder.
 */
#include "remote/ftp_browser.h"

#include <QChar>
#include <cmath>
#include <limits>

#include "platform/formatting.h"
#include "platform/host.h"
#include "platform/paths.h"
#include "remote/ftp_client.h"
#include "remote/offsite_upload.h"
#include "remote/remote_file_table.h"

namespace zelt {

// The text is parsed as a 64-bit decimal but accepted only within the signed 32-bit range, and the
// low 16 bits of that value become the port. For example, "2121" gives 2121, "70000" gives 4464
// and "-1" gives 65535, while "abc" or "99999999999" give 21.
quint16 ftpPort(const QString& text) {
  bool ok = false;
  const qlonglong value = text.toLongLong(&ok, 10);
  if (!ok || value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
    return 21;
  return static_cast<quint16>(static_cast<quint32>(static_cast<qint32>(value)) & 0xFFFFu);
}

// Connection-lifecycle states go to panel 0 with fixed text. Transfer states and free status text
// go to panel 1, and StatusText carries the client's own wording. A value outside the enum also
// falls back to panel 1 with clientText.
StatusPanelText statusPanelText(FtpStatus status, const QString& clientText) {
  switch (status) {
    case FtpStatus::Resolving:
      return {0, QStringLiteral(" Resolvendo...")};
    case FtpStatus::Connecting:
      return {0, QStringLiteral(" Conectando FTP")};
    case FtpStatus::Connected:
      return {0, QStringLiteral(" Conectado FTP.")};
    case FtpStatus::Disconnecting:
      return {0, QStringLiteral(" Desconectando...")};
    case FtpStatus::Disconnected:
      return {0, QStringLiteral(" FTP.")};
    case FtpStatus::StatusText:
      return {1, clientText};
    case FtpStatus::Transfer:
      return {1, QStringLiteral(" Transferindo Arquivo ")};
    case FtpStatus::Ready:
      return {1, QStringLiteral(" Lendo Arquivos...")};
    case FtpStatus::Aborted:
      return {1, QStringLiteral(" Abortado...")};
  }
  return {1, clientText};
}

QString changedIdentityText(const QString& pinned, const QString& presented) {
  // Each fingerprint on a line of its own: a box would cut a long line.
  return QStringLiteral("A identidade do servidor mudou desde a última conexão.\n"
                        "Impressão digital anterior:\n") +
         pinned + QStringLiteral("\nImpressão digital atual:\n") + presented +
         QStringLiteral("\nSe o servidor não foi trocado ou reinstalado, não confie nele.");
}

QString trustQuestionText(const QString& fingerprint) {
  return QStringLiteral("Confiar neste servidor?\nImpressão digital: ") + fingerprint;
}

// The settings are written into the client before the check, so connectedTo() compares the new
// settings with the session already open, and a match returns without reconnecting. A failure of
// Connect or ChangeDir is caught, shown in one box and followed by Quit.
ConnectOutcome conectaFtp(Host& host, FtpClient& ftp, const FtpSettings& settings) {
  ConnectOutcome outcome;
  const bool wasConnected = ftp.Connected();
  ftp.host = settings.host;
  ftp.username = settings.user;
  ftp.password = settings.password;
  ftp.port = ftpPort(settings.port);
  ftp.protocol = settings.protocol;
  ftp.passive = settings.passive;
  ftp.pin = settings.pin;
  ftp.keyFile = settings.keyFile;
  if (wasConnected && ftp.connectedTo()) {
    outcome.connected = true;
    return outcome;
  }
  // Other settings than the open connection's: that one ends first.
  if (wasConnected) ftp.Quit();
  try {
    ftp.Connect();
    ftp.ChangeDir(settings.folder);
    outcome.connected = true;
  } catch (const FtpIdentityError& e) {
    outcome.unknownFingerprint = e.fingerprint();
    // A pinned identity that changed is no first contact: both are shown.
    if (!settings.pin.trimmed().isEmpty())
      host.showError(changedIdentityText(settings.pin.trimmed(), e.fingerprint()));
    else
      host.showError(QStringLiteral("Ocorreu um erro!") + QChar(13) + e.message());
    outcome.boxShown = true;
    ftp.Quit();
  } catch (const Error& e) {
    host.showError(QStringLiteral("Ocorreu um erro!") + QChar(13) + e.message());
    outcome.boxShown = true;
    ftp.Quit();
  }
  return outcome;
}

// For example, "pub/docs/a.txt" gives "a.txt". A name without "/" comes back whole, and a name
// ending in "/" gives an empty string.
QString extraiNomeArquivo(const QString& name) {
  const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
  return slash < 0 ? name : name.mid(slash + 1);
}

// "report.txt" passes, while "..", "a/b", "a\b" and any name holding a tab or DEL fail. This keeps
// a listed name from leaving the local folder.
bool isSafeLocalName(const QString& name) {
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
  for (const QChar c : name) {
    if (c == QLatin1Char('/') || c == QLatin1Char('\\')) return false;
    if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control) return false;
  }
  return true;
}

// Results outside the int range are clamped before the cast. For example, 2.5 gives 2, 3.5 gives 4
// and 1023.7 gives 1024.
int roundHalfEven(double kilobytes) {
  const double r = std::nearbyint(kilobytes);  // the default rounding mode: halves to even
  if (r >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (r <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(r);
}

QString progressText(double transferidoKb, double totalKb) {
  return QStringLiteral("Transferido ") + formatFloat(QStringLiteral(",0.00"), transferidoKb) +
         QStringLiteral(" kb de ") + formatFloat(QStringLiteral(",0.00"), totalKb) + QStringLiteral(" kb");
}

namespace {
// Strips trailing slashes but keeps a lone root: "/pub//" becomes "/pub", "///" becomes "/", and
// "" stays empty.
QString trimmedFolder(QString f) {
  while (f.size() > 1 && f.endsWith(QLatin1Char('/'))) f.chop(1);
  return f;
}
}  // namespace

// Both sides are trimmed first, so "/pub/" and "/pub" count as the same folder. A match needs a
// "/" after the top: with top "/pub", "/pub/a" is below it but "/pubx" is not. With top "/", any
// other absolute path is below, and an empty top accepts any non-empty relative folder.
bool remoteBelowTop(const QString& top, const QString& folder) {
  const QString t = trimmedFolder(top), f = trimmedFolder(folder);
  if (f == t) return false;
  if (t.isEmpty()) return !f.isEmpty() && !f.startsWith(QLatin1Char('/'));
  return f.startsWith(t.endsWith(QLatin1Char('/')) ? t : t + QLatin1Char('/'));
}

// For "..", the parent is the text before the last "/", and the top folder is returned whenever
// the folder or that parent is not below it. With top "/pub", folder "/pub/a/b" gives "/pub/a",
// and both "/pub/a" and "/pub" give "/pub".
QString remoteBrowseTarget(const QString& top, const QString& folder, const QString& name) {
  const QString f = trimmedFolder(folder);
  if (name != QLatin1String("..")) return remoteJoin(f, name);
  if (!remoteBelowTop(top, f)) return trimmedFolder(top);
  const qsizetype slash = f.lastIndexOf(QLatin1Char('/'));
  const QString up = slash < 0 ? QString() : slash == 0 ? QStringLiteral("/") : f.left(slash);
  return remoteBelowTop(top, up) ? up : trimmedFolder(top);
}

void loadRemoteFolder(Host& host, FtpClient& ftp, RemoteFileTable& table, const QString& folder,
                      bool failureShown, bool withParent) {
  if (!ftp.Connected()) {
    // One failure, one box: a failed connect has shown its own.
    if (!failureShown) host.showMessage(QStringLiteral("Nao esta conectado!"));
    throw SilentAbort();
  }
  table.close();
  table.open();
  ftp.ChangeDir(folder);
  ftp.List();
  int appended = 0;
  if (withParent) {
    RemoteFileTable::Row up;
    up.arquivo = QStringLiteral("..");
    up.isParent = true;
    table.append(std::move(up));
  }
  for (const FtpEntry& entry : ftp.DirectoryListing()) {
    // The folder itself and its parent, as some servers list them.
    if (entry.name == QLatin1String(".") || entry.name == QLatin1String("..")) continue;
    // Dropping folder entries with an empty name or a "/" means each folder row names a direct
    // child.
    if (entry.isDir && (entry.name.contains(QLatin1Char('/')) || entry.name.isEmpty())) continue;
    RemoteFileTable::Row row;
    row.isDir = entry.isDir;
    row.arquivo = extraiNomeArquivo(entry.name);
    row.data = formatDateTime(QStringLiteral("dd/mm/yyyy hh:mm:ss"), entry.modified);
    // The size is kept in KB as a fraction, so 1536 bytes gives 1.5. The bytes field stays -1 when
    // the server gave no size, and downloadTicked passes it on as Get's maxBytes.
    row.tamanho = static_cast<double>(entry.size) / 1024.0;
    row.bytes = entry.sizeKnown ? entry.size : -1;
    // A name cut to the field's size is asked for as shown.
    if (row.arquivo.size() <= RemoteFileTable::kArquivoSize) {
      const qsizetype slash = entry.rawName.lastIndexOf('/');
      row.rawName = slash < 0 ? entry.rawName : entry.rawName.mid(slash + 1);
    }
    table.append(std::move(row));
    // A long listing never holds the window: its events between slices.
    if (++appended % 4096 == 0) host.processEvents();
  }
}

// Each file row becomes the current row before its transfer, so workProgress and workEnd write to
// that row. The local folder is created at most once, before the first file. Only Error is caught
// per file: its name is shown and the loop goes on, while any other exception leaves the loop.
int downloadTicked(Host& host, FtpClient& ftp, RemoteFileTable& table, const QString& remoteFolder,
                   const QString& localFolder, TransferState state, const std::function<bool()>& conecta) {
  // Cleared so that the progress handlers update rows during these transfers.
  state.carregar = false;
  // One failure, one box: a failed connect is not followed by one per file.
  if (!ftp.Connected() && !conecta()) return 0;
  bool folderReady = false;
  int received = 0;
  for (int i = 0; i < table.count(); ++i) {
    table.setCurrentRow(i);
    const RemoteFileTable::Row row = table.row(i);  // a copy: the wait below processes events
    if (!row.ok || row.isDir || row.isParent) continue;
    const QString name = row.arquivo;
    try {
      state.tamanhoAtual = roundHalfEven(row.tamanho);
      // An empty file sends no block: its end text shows its own total, 0.
      state.totalKb = state.tamanhoAtual;
      if (!isSafeLocalName(name)) throw Error(QStringLiteral("Unsafe file name."));
      if (!folderReady && !forceDirectories(localFolder))
        throw IoError(QStringLiteral("Cannot create the local folder."));
      folderReady = true;
      // The remote path always puts "/" after remoteFolder. row.bytes limits what the server may
      // send, and rawName, when kept, carries the listing's name bytes.
      ftp.Get(remoteFolder + QLatin1Char('/') + name, joinPath(localFolder, name), row.bytes, row.rawName);
      ++received;
    } catch (const Error&) {
      host.showError(QStringLiteral("Ocorreu um erro! na Importação do arquivo ") + name);
    }
  }
  return received;
}

// Does nothing during carregar or when no valid row is current. The percentage is truncated: 512
// of 1024 KB gives 50, and 1023.9 of 1024 gives 99. A total of 0, as for any file under 0.5 KB
// after rounding, shows 0 rather than dividing by zero.
void workProgress(RemoteFileTable& table, TransferState state, qint64 bytesSoFar) {
  if (state.carregar) return;
  const int row = table.currentRow();
  if (row < 0 || row >= table.count()) return;
  state.totalKb = state.tamanhoAtual;
  state.transferidoKb = static_cast<double>(bytesSoFar) / 1024.0;
  table.setProcesso(row, progressText(state.transferidoKb, state.totalKb));
  table.setMedia(row, state.totalKb == 0 ? 0 : std::trunc(state.transferidoKb * 100 / state.totalKb));
}

// Copies the total into transferidoKb, so the row reads the total twice even when the last block
// event reported less. The percentage column keeps its last value.
void workEnd(RemoteFileTable& table, TransferState state) {
  if (state.carregar) return;
  const int row = table.currentRow();
  if (row < 0 || row >= table.count()) return;
  state.transferidoKb = state.totalKb;
  table.setProcesso(row, progressText(state.transferidoKb, state.totalKb));
}

}  // namespace zelt
