// Page downloads: where a download is saved (a unique name in the downloads folder), and the
// fetching of downloads from the application's own URL schemes, which the browser cannot
// fetch itself.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "kivo/internal/bridge/scheme.h"

namespace kivo::bridge {

// The file name proposed for a download: the last element of the suggested name, with
// backslashes read as separators; "download" when nothing is left.
std::string downloadName(std::string_view suggested);

// `path` when nothing exists there, else the first of "stem (2).ext", "stem (3).ext", ...
// at which nothing exists.
std::string uniquePath(std::string_view path);

// Where a download named `name` is saved: a unique path in `folder` (created with its parents
// when missing); empty when the folder is unknown or cannot be made.
std::string downloadPath(const base::Result<std::string>& folder, std::string_view name);

// The main-thread decisions of an app-scheme download.
struct DownloadHooks {
  // Asks where to save (waited for); empty refuses.
  std::function<std::string(const std::string& url, const std::string& suggested)> started;
  // Reports the end (posted).
  std::function<void(const std::string& url, const std::string& path, const std::optional<base::Error>& err)>
      finished;
};

// Fetches `url` through its scheme's handler and saves it where `started` says; runs on the
// calling task. Every failure ends in `finished` with an error and no file left behind; a
// refused download is not reported.
void downloadScheme(const ProtocolModule& module, const std::string& url, const DownloadHooks& hooks);

// The "filename" parameter of a Content-Disposition value; empty when there is none or the
// value does not parse.
std::string dispositionFilename(std::string_view value);

}  // namespace kivo::bridge
