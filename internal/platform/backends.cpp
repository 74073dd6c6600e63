/*
 * Matches backend names exactly; "cuda" maps to a device although Backends() does not list it.
 */
#include "internal/platform/backends.h"

namespace murlo::platform {

const std::vector<std::string>& Backends() {
  static const std::vector<std::string> backends = {"vulkan", "cpu"};
  return backends;
}

std::string PrimaryDevice(std::string_view backend) {
  if (backend == "cuda") return "CUDA0";
  if (backend == "vulkan") return "Vulkan0";
  return "";
}

}  // namespace murlo::platform
