// Winsock must be started once per process before any socket call.
#pragma once

namespace base::os {

// Starts Winsock 2.2 on first use; later calls do nothing.
void InitWinsock();

}  // namespace base::os
