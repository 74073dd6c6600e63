#include <time.h>

#include "base/time.h"

namespace base::os {

// The local time of the instant read back as if it were UTC, less the instant: the offset
// the system's time-zone rules give for it.
int32_t LocalOffsetSeconds(int64_t unix_sec) {
  __time64_t t = static_cast<__time64_t>(unix_sec);
  struct tm local;
  if (_localtime64_s(&local, &t) != 0) return 0;
  __time64_t as_utc = _mkgmtime64(&local);
  if (as_utc == -1) return 0;
  return static_cast<int32_t>(as_utc - t);
}

}  // namespace base::os
