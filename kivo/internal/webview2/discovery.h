// Finding an installed WebView2 Runtime when the program starts the runtime itself (no
// official loader library beside the executable): which folder holds the runtime whose client
// library is loaded, or an error that tells the user what to do. It reads the environment,
// the registry and the file system; it loads and starts nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kivo::webview2 {

// Where users get the runtime; the two registry messages end with it.
inline constexpr std::string_view kRuntimeDownloadPage =
    "https://developer.microsoft.com/microsoft-edge/webview2/";

// The variable that names a runtime folder and bypasses the registry.
inline constexpr std::string_view kBrowserFolderVariable = "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";

// A registry reader: root (true for the local machine, false for the current user), key path
// and value name to the value's text, "" on any failure.
using RegReader =
    std::function<std::string(bool localMachine, std::string_view key, std::string_view value)>;

struct Runtime {
  std::string Folder;
  bool FromOverride = false;  // named by the override variable, not found in the registry
};

// Discovery with the process's environment and registry.
base::Result<Runtime> Find();
// Discovery with an explicit override folder (may be empty) and registry reader.
base::Result<Runtime> find(std::string_view override, const RegReader& reg);

// The registry value as text, "" on any failure (and always on systems without a registry).
std::string regString(bool localMachine, std::string_view key, std::string_view value);

// The client library of a complete runtime folder, or "" when either the browser executable
// or the library is missing.
std::string ClientDLL(std::string_view folder);

// The version in a runtime folder's name ("120.0.2210.91"), or an empty list when any
// dot-separated part is not a decimal integer.
std::vector<uint64_t> parseVersion(std::string_view name);
// Part-by-part comparison, a missing part counting as 0: negative, 0 or positive.
int compareVersions(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b);

}  // namespace kivo::webview2
