#include "base/os/net.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/os/errno_posix.h"

namespace base::os {

Result<int> FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error("listen tcp 127.0.0.1:0: socket: " + os::ErrnoText(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  const char* step = nullptr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    step = "bind";
  } else if (::listen(fd, 1) != 0) {
    step = "listen";
  } else if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    step = "getsockname";
  }
  int err = errno;
  ::close(fd);
  if (step) return Error(std::string("listen tcp 127.0.0.1:0: ") + step + ": " + os::ErrnoText(err));
  return static_cast<int>(ntohs(addr.sin_port));
}

}  // namespace base::os
