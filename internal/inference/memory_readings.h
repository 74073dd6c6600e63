// Memory readings of a running inference server: what its log says about devices, buffers,
// offloaded layers and context, and the working set of its process beside the machine's RAM.
// Nothing here fails: what cannot be read stays zero and its flag false.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/domain/model.h"

namespace murlo::inference {

// The log is read only this far, so a long-running server's log costs one bounded pass.
inline constexpr size_t kMemoryLogLimit = 8388608;
// Reading stops at the first line at least this long.
inline constexpr size_t kMemoryLogLine = 262144;

// A device with `total_mib` and `free_mib` MiB as the server prints them, when the figures are
// sane: 1 ≤ total ≤ 1073741823 MiB (so the byte counts fit) and 0 ≤ free ≤ total. Figures that
// do not parse count as 0.
std::optional<domain::MemoryDevice> deviceReading(std::string id, std::string name,
                                                  std::string_view total_mib,
                                                  std::string_view free_mib);

// Devices, Buffers, GPULayers, TotalLayers, OffloadKnown and ContextSize as the log tells
// them. ContextSize is the context a slot allows (n_ctx_slot), else the sequence's (n_ctx_seq).
domain::MemoryInfo parseMemory(std::string_view log);

// The working set of process `pid` (ResidentBytes, ResidentKnown; swap where the system tells)
// and the machine's SystemTotal and SystemAvailable.
domain::MemoryInfo processMemory(int64_t pid);
// The machine's memory alone.
domain::MemoryInfo systemMemory();

// The first 8 MiB of a server's log; none when it cannot be opened.
std::optional<std::string> readServerLog(std::string_view log_path);

// The reading of a server process `pid` whose log is at `log_path`: processMemory with PID
// set, and the log's fields from its first 8 MiB when the log can be opened.
domain::MemoryInfo serverMemory(int64_t pid, std::string_view log_path);

}  // namespace murlo::inference
