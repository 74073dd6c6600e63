// The running process's id, which names the backups a swap leaves behind so that two
// installs never take each other's backup names.
#pragma once

#include <cstdint>

namespace kivo::update {

uint64_t processID();

}  // namespace kivo::update
