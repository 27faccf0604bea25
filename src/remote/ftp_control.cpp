/*
 * Drives an FTP control connection over a QTcpSocket. open connects, login reads the greeting,
 * authenticates, records the FEAT keywords and selects ASCII type, and command pairs send with
 * readReply. Each wait is a loop of short socket waits that runs processEvents between slices and
 * gives up after inactivityTimeoutMs. Replies build up in buffer_, where scanReply splits them,
 * and bytes past one reply stay for the next call. quit sends QUIT first while drop aborts at
 * once; both clear the socket and buffer and report Disconnecting, then Disconnected.
 */
#include "remote/ftp_control.h"

#include <QElapsedTimer>
#include <QTcpSocket>

#include "platform/host.h"

namespace zelt {

namespace {
// Each blocking socket wait lasts at most this long, so pending events run about every 20 ms.
constexpr int kSliceMs = 20;
// Writing QUIT and waiting for its reply each get at most this long.
constexpr int kQuitReplyMs = 100;
}  // namespace

FtpControl::FtpControl(Host& host) : host_(host) {}

FtpControl::~FtpControl() {
  if (socket_) socket_->abort();
}

// State from any earlier connection is reset first, and login rebuilds it. Resolving is reported
// only when the host is not a numeric address, and only IPv4 is tried.
void FtpControl::open(const QString& host, quint16 port) {
  if (socket_) drop();
  buffer_.clear();
  features_.clear();
  utf8_ = false;
  greeted_ = false;
  type_ = 0;
  QHostAddress numeric;
  if (!numeric.setAddress(host)) status(FtpStatus::Resolving);
  status(FtpStatus::Connecting);
  auto socket = std::make_unique<QTcpSocket>();
  socket->connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::IPv4Protocol);
  QElapsedTimer waited;
  waited.start();
  // A connection that never opened still ends with the client disconnected.
  const auto failed = [this](const FtpError& e) {
    status(FtpStatus::Disconnected);
    throw e;
  };
  while (socket->state() != QAbstractSocket::ConnectedState) {
    if (socket->state() == QAbstractSocket::UnconnectedState) failed(FtpError(socket->errorString()));
    host_.processEvents();
    if (waited.elapsed() >= inactivityTimeoutMs) failed(FtpTimeout());
    socket->waitForConnected(kSliceMs);
  }
  // Turns off small-packet coalescing so that each short command is sent at once.
  socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  // The socket is kept only once it has connected, so a failed attempt leaves socket_ empty.
  socket_ = std::move(socket);
  status(FtpStatus::Connected);
}

void FtpControl::login(const QString& user, const QString& password) {
  // Preliminary 1xx replies before the greeting are skipped, and only 220 counts as ready.
  FtpReply greeting = readReply();
  while (greeting.positivePreliminary()) greeting = readReply();
  if (greeting.code != 220) throw FtpError(text(greeting));
  greeted_ = true;

  FtpReply reply = command(QStringLiteral("USER ") + user);
  // PASS is sent only when USER answers 331. A 230 or 202 right after USER means no password is
  // needed.
  if (reply.code == 331) reply = command(QStringLiteral("PASS ") + password);
  if (reply.code != 230 && reply.code != 202) throw FtpError(text(reply));

  reply = command(QStringLiteral("FEAT"));
  if (reply.code == 211) {
    // A 211 reply lists one feature per line between its first and last lines. The first word is
    // kept in upper case, so " mlst size*;modify*" gives "MLST".
    for (qsizetype i = 1; i + 1 < reply.lines.size(); ++i) {
      const QByteArray feature = reply.lines[i].trimmed().split(' ').front().toUpper();
      if (!feature.isEmpty()) features_.insert(feature);
    }
  }
  utf8_ = features_.contains("UTF8");
  // type_ was reset to 0 in open, so this sends TYPE A on every new connection. The SYST reply is
  // not checked.
  selectType('A');
  command(QStringLiteral("SYST"));
}

bool FtpControl::isOpen() {
  if (!socket_) return false;
  if (socket_->state() == QAbstractSocket::ConnectedState && socket_->bytesAvailable() == 0)
    socket_->waitForReadyRead(0);  // notices a close that has not been seen yet
  if (socket_->state() == QAbstractSocket::ConnectedState) return true;
  drop();
  return false;
}

QByteArray FtpControl::encode(const QString& text) const {
  if (utf8_) return text.toUtf8();
  // When the server has not announced UTF8, text that fits Latin-1 goes out as Latin-1, so "é" is
  // one byte. Any character above U+00FF switches the whole line to UTF-8.
  for (QChar c : text)
    if (c.unicode() > 0xFF) return text.toUtf8();
  return text.toLatin1();
}

void FtpControl::send(const QString& line) {
  // A CR or LF inside a name would end the command and start another, so such a line is refused
  // before anything is written.
  if (line.contains(QLatin1Char('\r')) || line.contains(QLatin1Char('\n')))
    throw FtpError(QStringLiteral("A command may not hold a line break."));
  if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState)
    throw FtpError(QStringLiteral("Not connected."));
  const QByteArray bytes = encode(line) + "\r\n";
  socket_->write(bytes);
  QElapsedTimer waited;
  waited.start();
  while (socket_->bytesToWrite() > 0) {
    if (socket_->state() != QAbstractSocket::ConnectedState) throw FtpError(socket_->errorString());
    host_.processEvents();
    if (waited.elapsed() >= inactivityTimeoutMs) throw FtpTimeout();
    socket_->waitForBytesWritten(kSliceMs);
  }
}

FtpReply FtpControl::readReply() {
  if (!socket_) throw FtpError(QStringLiteral("Not connected."));
  for (;;) {
    const ReplyScan scan = scanReply(buffer_);
    if (scan.state == ReplyScan::State::Complete) {
      // Only this reply's bytes are removed, and any reply after it stays buffered for the next
      // call.
      buffer_.remove(0, scan.consumed);
      return scan.reply;
    }
    if (scan.state == ReplyScan::State::Malformed)
      throw FtpError(QStringLiteral("The server sent a reply that is not FTP."));
    if (!waitForBytes(host_, *socket_, inactivityTimeoutMs))
      throw FtpError(QStringLiteral("Connection Closed Gracefully."));
    buffer_ += socket_->readAll();
  }
}

FtpReply FtpControl::command(const QString& line) {
  send(line);
  return readReply();
}

void FtpControl::selectType(char type) {
  // The type is cached, so asking again for the current type sends nothing.
  if (type_ == type) return;
  const FtpReply reply = command(QStringLiteral("TYPE ") + QLatin1Char(type));
  if (reply.code != 200) throw FtpError(text(reply));
  type_ = type;
}

void FtpControl::quit() {
  if (!socket_) return;
  status(FtpStatus::Disconnecting);
  // QUIT is sent only after a greeting was read. Its reply is awaited for what remains of
  // kQuitReplyMs, and the socket is aborted whatever the outcome.
  if (socket_->state() == QAbstractSocket::ConnectedState && greeted_) {
    socket_->write("QUIT\r\n");
    socket_->waitForBytesWritten(kQuitReplyMs);
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kQuitReplyMs && socket_->state() == QAbstractSocket::ConnectedState &&
           scanReply(buffer_).state == ReplyScan::State::Incomplete) {
      if (socket_->waitForReadyRead(kQuitReplyMs - static_cast<int>(waited.elapsed())))
        buffer_ += socket_->readAll();
    }
  }
  socket_->abort();
  socket_.reset();
  buffer_.clear();
  status(FtpStatus::Disconnected);
}

// Like quit, but without sending QUIT.
void FtpControl::drop() {
  if (!socket_) return;
  status(FtpStatus::Disconnecting);
  socket_->abort();
  socket_.reset();
  buffer_.clear();
  status(FtpStatus::Disconnected);
}

QHostAddress FtpControl::localAddress() const { return socket_ ? socket_->localAddress() : QHostAddress(); }

QHostAddress FtpControl::peerAddress() const { return socket_ ? socket_->peerAddress() : QHostAddress(); }

}  // namespace zelt
