// Runtime discovery: channels in the order the updater's documentation ranks them, the local
// machine before the current user, and completeness checked on disk.
#include "kivo/internal/webview2/discovery.h"

#include <cstdlib>

#include <fmt/format.h>

#include "base/filepath.h"
#include "base/os/files.h"

namespace kivo::webview2 {

namespace {

constexpr std::string_view kBrowserExe = "msedgewebview2.exe";
constexpr std::string_view kClientLibrary = "EmbeddedBrowserWebView.dll";
// x64 is the only processor the program is built for.
constexpr std::string_view kClientRelative = "EBWebView\\x64\\EmbeddedBrowserWebView.dll";

constexpr std::string_view kClientStateKey = "SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\";

// Stable (the runtime itself), Beta, Dev, Canary: channel order goes before version.
constexpr std::string_view kChannels[] = {
    "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
    "{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",
    "{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",
    "{65C35B14-6C1D-4122-AC46-7148CC9D6497}",
};

bool exists(const std::string& path) { return base::os::Stat(path).Ok(); }

}  // namespace

std::string ClientDLL(std::string_view folder) {
  if (!exists(base::filepath::Join({folder, kBrowserExe}))) return "";
  std::string dll = base::filepath::Join({folder, "EBWebView", "x64", kClientLibrary});
  if (!exists(dll)) return "";
  return dll;
}

std::vector<uint64_t> parseVersion(std::string_view name) {
  std::vector<uint64_t> parts;
  size_t start = 0;
  while (true) {
    size_t dot = name.find('.', start);
    std::string_view part = name.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // Catches an empty name as well as "120." and "1..2": a trailing dot leaves start at the end
    // of the name, where substr yields an empty part.
    if (part.empty()) return {};
    uint64_t v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return {};
      // Tested before multiplying so that v can't wrap: the largest v let through is
      // 1844674407370955160, and appending a 9 gives 18446744073709551609, still below UINT64_MAX.
      if (v > (UINT64_MAX - 9) / 10) return {};  // out of range counts as unparsable
      v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    parts.push_back(v);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

int compareVersions(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b) {
  size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Parts are compared as numbers, so 99 ranks below 120, and "120.0" equals "120". An
    // unparsable version is an empty list and ranks like 0.
    uint64_t x = i < a.size() ? a[i] : 0;
    uint64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

base::Result<Runtime> find(std::string_view override, const RegReader& reg) {
  if (!override.empty()) {
    // An override is final: a folder that isn't complete ends in an error, without a fallback to
    // the registry.
    if (!ClientDLL(override).empty()) return Runtime{std::string(override), true};
    return base::Error(fmt::format("{}={} holds no WebView2 Runtime: no {}, or no {}",
                                   kBrowserFolderVariable, override, kBrowserExe,
                                   kClientRelative));
  }
  std::string incomplete;
  for (std::string_view channel : kChannels) {
    std::string key = std::string(kClientStateKey) + std::string(channel);
    std::string candidate;
    std::vector<uint64_t> candidateVersion;
    for (bool localMachine : {true, false}) {
      std::string location = reg(localMachine, key, "EBWebView");
      if (location.empty()) continue;
      if (ClientDLL(location).empty()) {
        // An incomplete folder doesn't end the search. The first one met is kept just for the
        // error message, in case no complete runtime turns up.
        if (incomplete.empty()) incomplete = location;
        continue;
      }
      std::vector<uint64_t> version = parseVersion(base::filepath::Base(location));
      // The strict comparison leaves a tie with the local machine, which is read first. An empty
      // candidate is tested separately because an unparsable folder name ranks like 0 and could
      // not win by comparison.
      if (candidate.empty() || compareVersions(version, candidateVersion) > 0) {
        candidate = location;
        candidateVersion = std::move(version);
      }
    }
    // The first channel with a complete runtime wins, so a Stable 120 is taken over a Beta 121
    // without reading Beta's keys.
    if (!candidate.empty()) return Runtime{candidate, false};
  }
  if (!incomplete.empty()) {
    return base::Error(
        fmt::format("the WebView2 Runtime registered at {} is missing or incomplete; reinstall it from {}",
                    incomplete, kRuntimeDownloadPage));
  }
  return base::Error(fmt::format(
      "the Microsoft Edge WebView2 Runtime is not installed; get it from {}", kRuntimeDownloadPage));
}

base::Result<Runtime> Find() {
  const char* override = std::getenv(std::string(kBrowserFolderVariable).c_str());
  // getenv gives null for an unset variable, and that is treated like an empty one: the registry
  // decides.
  return find(override ? override : "", regString);
}

}  // namespace kivo::webview2
