#pragma once

#include <QString>
#include <functional>

#include "remote/curl_session.h"
#include "remote/ftp_status.h"

namespace zelt {

class FtpClient;
class Host;
class RemoteFileTable;

// The FTP settings of the configuration page, as typed.
struct FtpSettings {
  QString host;
  QString user;
  QString password;
  QString port;
  QString folder;  // remote folder, "/" separators
  RemoteProtocol protocol = RemoteProtocol::Ftp;
  bool passive = true;
  QString pin;      // "sha256//…": the trusted server key
  QString keyFile;  // SFTP private key
  QString region;   // S3: RegiaoS3
};

// How ConectaFtp ended.
struct ConnectOutcome {
  bool connected = false;
  bool boxShown = false;       // its error box was shown
  QString unknownFingerprint;  // the server's identity, when it was refused as unknown
};

// The control port: the text as a decimal integer (21 when it is not one),
// taken modulo 65536.
quint16 ftpPort(const QString& text);

// Where a client status goes on the status bar, and with what text.
struct StatusPanelText {
  int panel;
  QString text;
};
StatusPanelText statusPanelText(FtpStatus status, const QString& clientText);

// ConectaFtp: nothing when connected to the same server with the same login;
// otherwise (closing a connection to other settings first) connects with
// `settings` and changes to the remote folder. A failure shows "Ocorreu um
// erro!", CR and the error's text, then quits. Never throws.
ConnectOutcome conectaFtp(Host& host, FtpClient& ftp, const FtpSettings& settings);

// The part of a remote name after its last "/".
QString extraiNomeArquivo(const QString& name);

// Whether a name from the server may become a file in the local folder: not
// empty, not "." or "..", no "/" or "\", no control character.
bool isSafeLocalName(const QString& name);

// TamanhoAtual from a row's Tamanho: rounded to the nearest whole number,
// halves to the even neighbour.
int roundHalfEven(double kilobytes);

// "Transferido 512,00 kb de 1.024,00 kb"
QString progressText(double transferidoKb, double totalKb);

// The listing part of a load: checks the connection (the silent abort, after
// "Nao esta conectado!" unless the failed connect already showed its box),
// empties the table, changes to `folder`, lists it and appends one row per
// entry, giving the window its events between slices of a long listing.
// Errors of the server leave as FtpError.
void loadRemoteFolder(Host& host, FtpClient& ftp, RemoteFileTable& table, const QString& folder,
                      bool failureShown = false);

// The transfer state of the window.
struct TransferState {
  bool& carregar;
  int& tamanhoAtual;
  double& totalKb;
  double& transferidoKb;
};

// Downloads every ticked row, in table order, from `remoteFolder` + "/" +
// name to the local folder (created when missing). `conecta` runs first when
// the client is not connected; when it fails (after its own box) nothing is
// downloaded. A failed file shows "Ocorreu um erro! na Importação do arquivo "
// and its name; the next ticked file is tried. A server that sends more than
// the listed size fails that file; a failed file leaves the older local copy.
// Returns the number of files received.
int downloadTicked(Host& host, FtpClient& ftp, RemoteFileTable& table, const QString& remoteFolder,
                   const QString& localFolder, TransferState state, const std::function<bool()>& conecta);

// The per-block progress of the current row (nothing while `carregar`).
void workProgress(RemoteFileTable& table, TransferState state, qint64 bytesSoFar);
// The end of a transfer: the current row shows the total in both places.
void workEnd(RemoteFileTable& table, TransferState state);

}  // namespace zelt
