/*
 * Finds a free loopback port and resolves host names through the POSIX socket calls. The port
 * search runs wholly on the caller's thread. A lookup answers an IP literal at once; for a name it
 * starts a detached thread that runs the blocking getaddrinfo and publishes the answer under a
 * mutex. The caller meanwhile waits for that answer or the end of its context, then turns the
 * resolver's code into addresses or an error.
 */
#include "base/os/net.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "base/os/errno_posix.h"
#include "base/os/socket.h"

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
  // Saved before close, which may overwrite errno; used only when step names a failed call.
  int err = errno;
  ::close(fd);
  if (step) return Error(std::string("listen tcp 127.0.0.1:0: ") + step + ": " + os::ErrnoText(err));
  return static_cast<int>(ntohs(addr.sin_port));
}

namespace {

// The answer of one lookup, shared with the thread that makes it.
struct Lookup {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int rc = 0;
  // errno is per thread, so the resolving thread's value has to be carried to the caller; it
  // matters only when rc is EAI_SYSTEM.
  int err = 0;
  std::vector<std::string> addrs;
};

void Resolve(const std::string& host, Lookup& out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  int err = errno;
  std::vector<std::string> addrs;
  for (addrinfo* ai = rc == 0 ? list : nullptr; ai; ai = ai->ai_next) {
    std::string ip = SockaddrIP(ai->ai_addr);
    // Drops repeats but keeps the resolver's order: a, b, a becomes a, b.
    if (!ip.empty() && std::find(addrs.begin(), addrs.end(), ip) == addrs.end()) addrs.push_back(ip);
  }
  if (list) ::freeaddrinfo(list);
  // Locked only after the blocking call: holding the mutex during it would keep the caller from
  // waiting and from noticing that its context ended.
  std::lock_guard<std::mutex> lock(out.mu);
  out.rc = rc;
  out.err = err;
  out.addrs = std::move(addrs);
  out.done = true;
  out.cv.notify_all();
}

}  // namespace

Result<std::vector<std::string>> LookupIP(const Context& ctx, std::string_view host_view) {
  std::string host(host_view);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned char literal[sizeof(in6_addr)];
  // A literal returns before the context check, so it succeeds even under an ended context.
  if (::inet_pton(AF_INET, host.c_str(), literal) == 1 || ::inet_pton(AF_INET6, host.c_str(), literal) == 1) {
    return std::vector<std::string>{host};
  }
  BASE_TRY(ctx.Check());
  auto lookup = std::make_shared<Lookup>();
  // The thread holds the shared answer, never anything of the caller's, so it may outlive
  // this call when the context ends first.
  std::thread([host, lookup] { Resolve(host, *lookup); }).detach();
  std::unique_lock<std::mutex> lock(lookup->mu);
  BASE_TRY(WaitUntil(ctx, lock, lookup->cv, [&] { return lookup->done; }));
  switch (lookup->rc) {
    // An answer without a usable address falls through and reads as an unknown host.
    case 0:
      if (!lookup->addrs.empty()) return lookup->addrs;
      [[fallthrough]];
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
      return Error(fmt::format("lookup {}: no such host", host));
    case EAI_SYSTEM:
      return Error(fmt::format("lookup {}: {}", host, ErrnoText(lookup->err)));
    default: {
      std::string text = ::gai_strerror(lookup->rc);
      // Lowers an ASCII capital so the text reads on after the colon: 'T' is 84 - 65 + 97 = 116,
      // 't'.
      if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
      return Error(fmt::format("lookup {}: {}", host, text));
    }
  }
}

}  // namespace base::os
