/*
 * Hands the mode back unchanged, whether it is for a file or a folder.
 */
#include "testing/file_mode.h"

namespace testing_support {

uint32_t StoredMode(uint32_t mode, bool) { return mode; }

}  // namespace testing_support
