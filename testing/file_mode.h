// What the file layer reports of the permission bits a file or folder was given, for tests
// that check them on every system.
#pragma once

#include <cstdint>

namespace testing_support {

// The permission bits base::os::Stat reports for a file (or, with `folder`, a folder) created
// or changed with `mode`: the bits themselves on POSIX systems. Windows keeps only a read-only
// flag, set when the owner's write bit is missing: 0666 or 0444 (0777 or 0555 for a folder).
uint32_t StoredMode(uint32_t mode, bool folder = false);

}  // namespace testing_support
