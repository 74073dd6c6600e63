// The engine installer: makes sure the pinned build of the inference server for a compute
// backend is installed under the data folder, and gives the path of its executable.
#pragma once

#include <string>
#include <string_view>

namespace murlo::inference {

// The pinned release of the server.
inline constexpr std::string_view kEngineRelease = "b11669";

// <data>/engine/<release>/<backend>: where a backend's server build is installed.
std::string engineInstallDir(std::string_view data_dir, std::string_view backend);

}  // namespace murlo::inference
