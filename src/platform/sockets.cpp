/*
 * Thin wrappers over the system socket calls, so code holding a qintptr handle can close a socket
 * or take whatever bytes have arrived, on Winsock or POSIX alike.
 */
#include "platform/sockets.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace zelt {

int closeSocketHandle(qintptr handle) {
#ifdef _WIN32
  return ::closesocket(static_cast<SOCKET>(handle));
#else
  return ::close(static_cast<int>(handle));
#endif
}

qint64 readPendingSocketBytes(qintptr handle, char* buffer, qint64 size, int waitMs) {
#ifdef _WIN32
  WSAPOLLFD p{};
  p.fd = static_cast<SOCKET>(handle);
  p.events = POLLRDNORM;
  // A time-out (0) and a poll error (-1) both read as nothing arrived.
  if (::WSAPoll(&p, 1, waitMs) <= 0) return 0;
  // Capped at 1 MiB so the length fits recv's int.
  const int got = ::recv(static_cast<SOCKET>(handle), buffer, int(qMin<qint64>(size, 1 << 20)), 0);
#else
  pollfd p{};
  p.fd = static_cast<int>(handle);
  p.events = POLLIN;
  if (::poll(&p, 1, waitMs) <= 0) return 0;
  // MSG_DONTWAIT keeps recv from blocking even when the readiness poll reported has gone.
  const ssize_t got = ::recv(static_cast<int>(handle), buffer, size_t(size), MSG_DONTWAIT);
#endif
  // recv returns 0 when the peer has closed, which reaches the caller as "nothing came".
  return got < 0 ? -1 : qint64(got);
}

}  // namespace zelt
