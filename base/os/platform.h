// Which operating system this build is for, as constants, so that portable code can take
// the few lexical decisions that differ (path separators) without preprocessor branches.
#pragma once

namespace base::os {

#if defined(_WIN32)
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

}  // namespace base::os
