// The platform this program was built for, named as the engine's release assets name it.
#pragma once

#include <string_view>

namespace murlo::inference {

// "linux", "windows" or "darwin".
std::string_view HostOS();
// "amd64" or "arm64".
std::string_view HostArch();
// The suffix of executable file names: ".exe" on Windows, empty elsewhere.
std::string_view ExecutableSuffix();

}  // namespace murlo::inference
