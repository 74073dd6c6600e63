// Socket helpers for the HTTP client's transport, which opens its own sockets so that child
// processes never inherit them and so that it can check each address before connecting, and
// the few calls of a plain TCP server on loopback (the hosts that tests serve files from).
#pragma once

#include <cstdint>
#include <string>

namespace base::os {

using SocketHandle = intptr_t;
inline constexpr SocketHandle kInvalidSocket = -1;

// A socket that child processes do not inherit; kInvalidSocket on failure.
SocketHandle OpenSocketNoInherit(int family, int type, int protocol);
// The IP address of a socket address as text ("127.0.0.1", "::1"); "" for other families.
std::string SockaddrIP(const void* sockaddr);
// The port of an IPv4 or IPv6 socket address; 0 for other families.
int SockaddrPort(const void* sockaddr);
// The text of a socket error number as Go spells it ("connection refused").
std::string SocketErrorText(int err);

// ---- A TCP server on 127.0.0.1 ----

// A socket listening on 127.0.0.1 at a port the system chose, which is stored in `*port`;
// kInvalidSocket on failure.
SocketHandle ListenLoopback(int* port);
// The next connection to `listener`; kInvalidSocket when the listener fails. (A server that
// stops wakes its accepting thread by connecting to itself: closing or shutting down a
// listener does not end a waiting accept on every system.)
SocketHandle AcceptSocket(SocketHandle listener);
// A connection to 127.0.0.1:`port`; kInvalidSocket on failure.
SocketHandle ConnectLoopback(int port);
// Up to `n` received bytes into `buffer`: the count, 0 once the peer has closed its side, -1
// on failure. With `peek` the bytes stay queued for the next call.
int64_t ReceiveSocket(SocketHandle s, void* buffer, size_t n, bool peek = false);
// Sends all `n` bytes; false when the connection fails first. A peer that went away never
// raises a signal.
bool SendSocket(SocketHandle s, const void* data, size_t n);
// Ends both directions of a connection, so that a receive blocked on it in another thread
// returns.
void ShutdownSocket(SocketHandle s);
void CloseSocket(SocketHandle s);

}  // namespace base::os
