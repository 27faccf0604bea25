#include "platform/sockets.h"

#ifdef _WIN32
#include <winsock2.h>
#else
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

}  // namespace zelt
