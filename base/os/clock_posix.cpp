#include <time.h>

#include "base/time.h"

namespace base::os {

int32_t LocalOffsetSeconds(int64_t unix_sec) {
  time_t t = static_cast<time_t>(unix_sec);
  struct tm tm_local;
  if (localtime_r(&t, &tm_local) == nullptr) return 0;
  return static_cast<int32_t>(tm_local.tm_gmtoff);
}

}  // namespace base::os
