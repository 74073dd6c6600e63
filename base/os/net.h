// Networking facilities of the OS layer that are not HTTP.
#pragma once

#include "base/error.h"

namespace base::os {

// A TCP port on 127.0.0.1 that was free a moment ago: a listener is opened on port 0, the
// port the system chose is read, and the listener is closed. Another program may take the
// port before the caller uses it; callers that start a server on it must cope with that.
Result<int> FreeLoopbackPort();

}  // namespace base::os
