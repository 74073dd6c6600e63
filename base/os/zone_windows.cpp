#include <string>

#include "base/time.h"

namespace base::os {

// Windows names its zones ("W. Europe Standard Time") rather than abbreviating them; local
// times then print their numeric offset where a layout asks for the zone.
std::string LocalZoneAbbreviation(int64_t) { return ""; }

}  // namespace base::os
