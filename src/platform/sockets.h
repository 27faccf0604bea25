#pragma once

#include <QtGlobal>

namespace zelt {

// Closes a socket handle of the system (a file descriptor on POSIX, a SOCKET
// on Windows); 0 on success, as the system's own call returns.
int closeSocketHandle(qintptr handle);

}  // namespace zelt
