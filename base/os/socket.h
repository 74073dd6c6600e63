// Socket helpers for the HTTP client's transport, which opens its own sockets so that child
// processes never inherit them and so that it can check each address before connecting.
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

}  // namespace base::os
