#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "base/os/errno_posix.h"
#include "base/os/socket.h"

namespace base::os {

SocketHandle OpenSocketNoInherit(int family, int type, int protocol) {
  int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
  return fd < 0 ? kInvalidSocket : static_cast<SocketHandle>(fd);
}

std::string SockaddrIP(const void* sockaddr) {
  char text[INET6_ADDRSTRLEN] = {0};
  const auto* sa = static_cast<const struct sockaddr*>(sockaddr);
  if (sa->sa_family == AF_INET) {
    const auto* in = static_cast<const sockaddr_in*>(sockaddr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) return text;
  } else if (sa->sa_family == AF_INET6) {
    const auto* in6 = static_cast<const sockaddr_in6*>(sockaddr);
    if (::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) return text;
  }
  return "";
}

int SockaddrPort(const void* sockaddr) {
  const auto* sa = static_cast<const struct sockaddr*>(sockaddr);
  if (sa->sa_family == AF_INET) return ntohs(static_cast<const sockaddr_in*>(sockaddr)->sin_port);
  if (sa->sa_family == AF_INET6) return ntohs(static_cast<const sockaddr_in6*>(sockaddr)->sin6_port);
  return 0;
}

std::string SocketErrorText(int err) { return ErrnoText(err); }

}  // namespace base::os
