// The compute backends this build offers and the device names the inference server is
// given for them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace murlo::platform {

// The backends of this build, in order; the first is the default.
const std::vector<std::string>& Backends();

// The device the server is pinned to for a backend ("Vulkan0"), empty for the CPU and for
// backends without one.
std::string PrimaryDevice(std::string_view backend);

}  // namespace murlo::platform
