/*
 * Implements the socket helpers on plain POSIX calls, with a file descriptor widened to
 * SocketHandle as the handle. Every socket made here is marked close-on-exec by the call that
 * creates it, which leaves no gap for a fork and exec in another thread. A server takes its port
 * from ListenLoopback and loops on AcceptSocket; a client hands that port to ConnectLoopback, and
 * both then use the same send and receive calls. Nothing is kept between calls, so the caller owns
 * a returned handle until CloseSocket.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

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

// Ports are stored in network byte order: bytes 1F 90 come back as 8080.
int SockaddrPort(const void* sockaddr) {
  const auto* sa = static_cast<const struct sockaddr*>(sockaddr);
  if (sa->sa_family == AF_INET) return ntohs(static_cast<const sockaddr_in*>(sockaddr)->sin_port);
  if (sa->sa_family == AF_INET6) return ntohs(static_cast<const sockaddr_in6*>(sockaddr)->sin6_port);
  return 0;
}

std::string SocketErrorText(int err) { return ErrnoText(err); }

namespace {

sockaddr_in LoopbackAddress(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

}  // namespace

SocketHandle ListenLoopback(int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kInvalidSocket;
  sockaddr_in addr = LoopbackAddress(0);
  socklen_t len = sizeof addr;
  // The address goes in with port 0, which makes bind choose a free port; getsockname then
  // overwrites it with the real one, so it must follow bind.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return kInvalidSocket;
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

SocketHandle AcceptSocket(SocketHandle listener) {
  for (;;) {
    int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != EINTR) return kInvalidSocket;
  }
}

SocketHandle ConnectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kInvalidSocket;
  sockaddr_in addr = LoopbackAddress(port);
  while (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == EINTR) continue;
    ::close(fd);
    return kInvalidSocket;
  }
  return fd;
}

int64_t ReceiveSocket(SocketHandle s, void* buffer, size_t n, bool peek) {
  for (;;) {
    ssize_t r = ::recv(static_cast<int>(s), buffer, n, peek ? MSG_PEEK : 0);
    // A result of 0 is the peer's close and must return before errno, which may be stale, is
    // looked at.
    if (r >= 0 || errno != EINTR) return r;
  }
}

bool SendSocket(SocketHandle s, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    // MSG_NOSIGNAL turns the SIGPIPE of a vanished peer into an ordinary error return.
    ssize_t w = ::send(static_cast<int>(s), p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    // A send may take only part: with 600 of 1000 bytes accepted, the next pass sends 400 from
    // offset 600.
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

void ShutdownSocket(SocketHandle s) { ::shutdown(static_cast<int>(s), SHUT_RDWR); }

void CloseSocket(SocketHandle s) { ::close(static_cast<int>(s)); }

}  // namespace base::os
