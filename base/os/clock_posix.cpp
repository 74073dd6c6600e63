#include <time.h>

#include "base/time.h"

namespace base::os {

int32_t LocalOffsetSeconds(int64_t unix_sec) {
  time_t t = static_cast<time_t>(unix_sec);
  struct tm tm_local;
  if (localtime_r(&t, &tm_local) == nullptr) return 0;
  return static_cast<int32_t>(tm_local.tm_gmtoff);
}

std::string LocalZoneAbbreviation(int64_t unix_sec) {
  time_t t = static_cast<time_t>(unix_sec);
  struct tm tm_local;
  if (localtime_r(&t, &tm_local) == nullptr || tm_local.tm_zone == nullptr) return "";
  std::string zone = tm_local.tm_zone;
  // Zones without a name of their own report their offset ("+03"); Go prints those as the
  // numeric offset, which is what an empty name gives.
  if (!zone.empty() && (zone[0] == '+' || zone[0] == '-')) return "";
  return zone;
}

}  // namespace base::os
