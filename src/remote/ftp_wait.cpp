/*
 * Blocks until the socket has unread bytes (true) or is no longer connected (false), processing
 * the host's events between waits of at most 20 ms, and throws FtpTimeout when neither happens
 * within inactivityMs.
 */
#include "remote/ftp_wait.h"

#include <QAbstractSocket>
#include <QElapsedTimer>

#include "platform/host.h"

namespace zelt {

namespace {
// The longest stretch the window goes without processing its events.
constexpr int kSliceMs = 20;
}  // namespace

bool waitForBytes(Host& host, QAbstractSocket& socket, int inactivityMs) {
  QElapsedTimer quiet;
  quiet.start();
  for (;;) {
    // Bytes are checked before the state, so data left over after the server closed is still read.
    if (socket.bytesAvailable() > 0) return true;
    if (socket.state() != QAbstractSocket::ConnectedState) return false;
    host.processEvents();
    if (socket.bytesAvailable() > 0) return true;
    if (socket.state() != QAbstractSocket::ConnectedState) return false;
    const qint64 left = inactivityMs - quiet.elapsed();
    if (left <= 0) throw FtpTimeout();
    socket.waitForReadyRead(static_cast<int>(qMin<qint64>(left, kSliceMs)));
  }
}

}  // namespace zelt
