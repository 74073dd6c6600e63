/*
 * Finds a free loopback port and resolves host names through Winsock. Both public calls first make
 * sure that Winsock is started. A name is resolved by GetAddrInfoW on a detached thread, which
 * fills a shared record under its mutex and signals the caller; the caller stops waiting when the
 * answer or the end of its context comes, and maps the code to addresses or an error.
 */
#include "base/os/net.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/error.h"
#include "base/os/socket.h"
#include "base/os/syscall_windows.h"
#include "base/os/winsock_windows.h"

namespace base::os {

// The static initializer runs WSAStartup once, even when several threads arrive together, and
// later calls only look at the stored result. WSAStartup returns its error directly, so zero means
// success.
void InitWinsock() {
  static const int started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) Fatal("base/os: WSAStartup failed");
}

Result<int> FreeLoopbackPort() {
  InitWinsock();
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    return Error("listen tcp 127.0.0.1:0: socket: " + ErrorText(static_cast<unsigned long>(::WSAGetLastError())));
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  int len = sizeof addr;
  const char* step = nullptr;
  // Without exclusive use another socket could bind the same port while this one listens.
  BOOL exclusive = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    step = "bind";
  } else if (::listen(s, 1) != 0) {
    step = "listen";
  } else if (::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    step = "getsockname";
  }
  // Read before closesocket, which may replace the thread's last error.
  int err = ::WSAGetLastError();
  ::closesocket(s);
  if (step) {
    return Error(std::string("listen tcp 127.0.0.1:0: ") + step + ": " + ErrorText(static_cast<unsigned long>(err)));
  }
  // The port is in network byte order: 8080 is the bytes 1F 90, which a little-endian machine
  // would read as 36895 without ntohs.
  return static_cast<int>(ntohs(addr.sin_port));
}

namespace {

struct Lookup {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  // GetAddrInfoW returns the Winsock error code itself, so no separate last error has to be
  // carried across threads.
  int rc = 0;
  std::vector<std::string> addrs;
};

void Resolve(const std::string& host, Lookup& out) {
  addrinfoW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfoW* list = nullptr;
  int rc = ::GetAddrInfoW(Widen(host).c_str(), nullptr, &hints, &list);
  std::vector<std::string> addrs;
  for (addrinfoW* ai = rc == 0 ? list : nullptr; ai; ai = ai->ai_next) {
    std::string ip = SockaddrIP(ai->ai_addr);
    if (!ip.empty() && std::find(addrs.begin(), addrs.end(), ip) == addrs.end()) addrs.push_back(ip);
  }
  if (list) ::FreeAddrInfoW(list);
  // The list is built and freed before locking, so the mutex is held only to publish; done is set
  // under it so that the waiter cannot miss the change.
  std::lock_guard<std::mutex> lock(out.mu);
  out.rc = rc;
  out.addrs = std::move(addrs);
  out.done = true;
  out.cv.notify_all();
}

}  // namespace

Result<std::vector<std::string>> LookupIP(const Context& ctx, std::string_view host_view) {
  InitWinsock();
  std::string host(host_view);
  // "[::1]" becomes "::1", the form inet_pton accepts. The length test comes first because front
  // and back need a non-empty string.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned char literal[sizeof(in6_addr)];
  if (::inet_pton(AF_INET, host.c_str(), literal) == 1 || ::inet_pton(AF_INET6, host.c_str(), literal) == 1) {
    return std::vector<std::string>{host};
  }
  // An already ended context returns here, before a thread is started.
  BASE_TRY(ctx.Check());
  auto lookup = std::make_shared<Lookup>();
  // The thread holds the shared answer, never anything of the caller's, so it may outlive
  // this call when the context ends first.
  std::thread([host, lookup] { Resolve(host, *lookup); }).detach();
  std::unique_lock<std::mutex> lock(lookup->mu);
  BASE_TRY(WaitUntil(ctx, lock, lookup->cv, [&] { return lookup->done; }));
  switch (lookup->rc) {
    // Success with an empty list joins the two codes below: the caller gets either at least one
    // address or an error.
    case 0:
      if (!lookup->addrs.empty()) return lookup->addrs;
      [[fallthrough]];
    case WSAHOST_NOT_FOUND:
    case WSANO_DATA:
      return Error(fmt::format("lookup {}: no such host", host));
    default:
      return Error(fmt::format("lookup {}: {}", host, ErrorText(static_cast<unsigned long>(lookup->rc))));
  }
}

}  // namespace base::os
