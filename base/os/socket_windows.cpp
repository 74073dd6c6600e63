/*
 * Implements the same socket helpers on Winsock, where handles are unsigned SOCKET values and
 * errors do not arrive through errno. Sockets that this side opens all come from
 * OpenSocketNoInherit, so Winsock's setup and the no-inherit flag are handled in one place;
 * accepted sockets have inheritance switched off afterwards. ListenLoopback and ConnectLoopback
 * close their socket on a failed step, and otherwise pass ownership to the caller, who ends it
 * with CloseSocket. ShutdownSocket only wakes blocked receivers and leaves the handle open.
 */
#include "base/os/socket.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>

#include "base/os/syscall_windows.h"
#include "base/os/winsock_windows.h"

namespace base::os {

SocketHandle OpenSocketNoInherit(int family, int type, int protocol) {
  // Must come before the first Winsock call; ListenLoopback and ConnectLoopback rely on opening
  // their sockets here to get it.
  InitWinsock();
  SOCKET s = ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  return s == INVALID_SOCKET ? kInvalidSocket : static_cast<SocketHandle>(s);
}

// The family field decides which structure the pointer is read as, so the storage behind it must
// be as large as that family's address.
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

// Winsock error numbers are part of the system's own message table, so the general lookup serves
// them too.
std::string SocketErrorText(int err) { return ErrorText(static_cast<unsigned long>(err)); }

namespace {

sockaddr_in LoopbackAddress(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<u_short>(port));
  return addr;
}

// SOCKET is unsigned and as wide as a pointer, so the trip through the signed SocketHandle loses
// nothing.
SOCKET Native(SocketHandle s) { return static_cast<SOCKET>(s); }

}  // namespace

SocketHandle ListenLoopback(int* port) {
  SocketHandle s = OpenSocketNoInherit(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == kInvalidSocket) return kInvalidSocket;
  sockaddr_in addr = LoopbackAddress(0);
  int len = sizeof addr;
  // Without exclusive use another socket could bind the same port while this one listens.
  BOOL exclusive = TRUE;
  ::setsockopt(Native(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  // Exclusive use has to be set before bind to count. The order after it matters as well: bind
  // replaces port 0 with a free port, and getsockname can only report it afterwards.
  if (::bind(Native(s), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(Native(s), 64) != 0 ||
      ::getsockname(Native(s), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::closesocket(Native(s));
    return kInvalidSocket;
  }
  *port = ntohs(addr.sin_port);
  return s;
}

SocketHandle AcceptSocket(SocketHandle listener) {
  SOCKET s = ::accept(Native(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) return kInvalidSocket;
  // Whether an accepted socket keeps the listener's no-inherit flag is not documented: keep it
  // out of child processes explicitly.
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return static_cast<SocketHandle>(s);
}

SocketHandle ConnectLoopback(int port) {
  SocketHandle s = OpenSocketNoInherit(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == kInvalidSocket) return kInvalidSocket;
  sockaddr_in addr = LoopbackAddress(port);
  if (::connect(Native(s), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::closesocket(Native(s));
    return kInvalidSocket;
  }
  return s;
}

int64_t ReceiveSocket(SocketHandle s, void* buffer, size_t n, bool peek) {
  // Winsock takes the length as an int, so a larger request is cut to INT_MAX; the caller just
  // sees a shorter read, which the contract of up to `n` bytes allows.
  int r = ::recv(Native(s), static_cast<char*>(buffer), static_cast<int>(std::min<size_t>(n, INT_MAX)),
                 peek ? MSG_PEEK : 0);
  return r == SOCKET_ERROR ? -1 : r;
}

bool SendSocket(SocketHandle s, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    // The same limit applies here, but the loop makes up for it: 3,000,000,000 bytes go out as at
    // most 2,147,483,647 in the first call and the rest in later ones.
    int w = ::send(Native(s), p, static_cast<int>(std::min<size_t>(n, INT_MAX)), 0);
    if (w == SOCKET_ERROR || w == 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

void ShutdownSocket(SocketHandle s) {
  ::shutdown(Native(s), SD_BOTH);
  // Unlike on POSIX systems, shutting a socket down does not end a receive that another
  // thread is blocked in; cancelling the socket's pending I/O does. A receive that starts
  // later fails at once, the socket being shut down.
  ::CancelIoEx(reinterpret_cast<HANDLE>(Native(s)), nullptr);
}

// A SOCKET is released with closesocket, not with CloseHandle.
void CloseSocket(SocketHandle s) { ::closesocket(Native(s)); }

}  // namespace base::os
