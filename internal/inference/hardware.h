// The machine's memory before a model is loaded: installed and available RAM, and the GPU
// devices with their total and free memory, as the installed server's device listing or the
// NVIDIA tool reports them. The probe never fails and never takes more than 3 s.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "internal/domain/model.h"
#include "internal/inference/installer.h"

namespace murlo::inference {

inline constexpr std::chrono::seconds kHardwareProbeTimeout{3};

// The machine reading for `backend`. The device listing comes from the engine that `engines`
// installed, and only when it verifies: a server of unknown origin is never run.
domain::MemoryInfo HardwareMemory(const base::Context& ctx, const Installer& engines,
                                  std::string_view backend);

// The devices of the server's "--list-devices" output that pass the acceptance rule.
std::vector<domain::MemoryDevice> parseHardwareDevices(std::string_view text);

// The one device of nvidia-smi's CSV output, named `id`; none unless exactly one GPU is
// listed.
std::vector<domain::MemoryDevice> parseNvidiaSmi(std::string_view output, std::string_view id);

}  // namespace murlo::inference
