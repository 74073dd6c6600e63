/*
 * Answers with constants fixed at compile time; a build not for 64-bit ARM reports "amd64".
 */
#include "internal/inference/host_platform.h"

namespace murlo::inference {

std::string_view HostOS() { return "windows"; }

std::string_view HostArch() {
#if defined(__aarch64__)
  return "arm64";
#else
  return "amd64";
#endif
}

std::string_view ExecutableSuffix() { return ".exe"; }

}  // namespace murlo::inference
