/*
 * Reduces a mode to its owner write bit, 0200: 0640 gives 0666, and 0500 for a folder gives 0555.
 */
#include "testing/file_mode.h"

namespace testing_support {

uint32_t StoredMode(uint32_t mode, bool folder) {
  uint32_t bits = (mode & 0200) ? 0666 : 0444;
  return folder ? bits | 0111 : bits;
}

}  // namespace testing_support
