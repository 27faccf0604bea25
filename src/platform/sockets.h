#pragma once

#include <QtGlobal>

namespace zelt {

// Closes a socket handle of the system (a file descriptor on POSIX, a SOCKET
// on Windows); 0 on success, as the system's own call returns.
int closeSocketHandle(qintptr handle);

// Reads what has arrived on a socket without blocking longer than `waitMs`
// for the first byte: the number of bytes read, 0 when nothing came (or the
// peer closed), -1 on an error.
qint64 readPendingSocketBytes(qintptr handle, char* buffer, qint64 size, int waitMs);

}  // namespace zelt
