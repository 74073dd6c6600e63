/*
 * Supplies the process id from the Win32 API, widened to 64 bits.
 */
#include <windows.h>

#include "kivo/internal/update/process_id.h"

namespace kivo::update {

uint64_t processID() { return static_cast<uint64_t>(GetCurrentProcessId()); }

}  // namespace kivo::update
