// Networking facilities of the OS layer that are not HTTP.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace base::os {

// A TCP port on 127.0.0.1 that was free a moment ago: a listener is opened on port 0, the
// port the system chose is read, and the listener is closed. Another program may take the
// port before the caller uses it; callers that start a server on it must cope with that.
Result<int> FreeLoopbackPort();

// The IP addresses of `host` (IPv4 and IPv6, as text such as "192.0.2.1" or "2001:db8::1"),
// in the order the system resolver gives them; an IP literal is returned as it is. Fails with
// "lookup host: no such host" when the name has no address, or with the context's error when
// it ends first (the system lookup itself cannot be interrupted: it finishes on its own thread
// and its answer is dropped).
Result<std::vector<std::string>> LookupIP(const Context& ctx, std::string_view host);

}  // namespace base::os
