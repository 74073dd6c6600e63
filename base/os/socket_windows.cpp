#include "base/os/socket.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include "base/os/syscall_windows.h"
#include "base/os/winsock_windows.h"

namespace base::os {

SocketHandle OpenSocketNoInherit(int family, int type, int protocol) {
  InitWinsock();
  SOCKET s = ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  return s == INVALID_SOCKET ? kInvalidSocket : static_cast<SocketHandle>(s);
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

std::string SocketErrorText(int err) { return ErrorText(static_cast<unsigned long>(err)); }

}  // namespace base::os
