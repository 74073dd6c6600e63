// Verified, resumable downloads of large files (engine archives, model files of many
// gigabytes). An interrupted transfer leaves a ".part" file beside the destination and the next
// download of the same destination resumes it with a byte range; the destination appears only
// once the whole file's SHA-256 matches the expected digest.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/http.h"

namespace murlo::download {

// "missing expected checksum": a download without a digest to check it against is refused
// before anything is fetched.
extern const base::Error MissingChecksum;

// The stage of a download: "Downloading", "Verifying" or "Ready" (the engine installer adds
// "Installing engine"), the bytes present and the expected total (0 when unknown); the name of
// the file being fetched (empty for a stage that is not a transfer), and the bytes a resumed
// transfer found already present (0 when it started from the beginning).
struct Progress {
  std::string Stage;
  int64_t Done = 0;
  int64_t Total = 0;
  std::string File;
  int64_t Resumed = 0;

  bool operator==(const Progress&) const = default;
};

// Called on the downloading thread; a receiver that updates the interface hands the value to
// its own thread.
using ProgressFunc = std::function<void(const Progress&)>;

// Copies share the client and the per-file locks, so every copy serialises transfers to the
// same destination.
class Downloader {
 public:
  // With the client of NewDownloader.
  Downloader();

  // The client of the transfers.
  std::shared_ptr<base::http::Client> Client;

  // Fetches `url` into `dest` unless `dest` is already complete and verified. `size` is the
  // expected size in bytes, 0 when unknown; `sha256` the expected digest in hexadecimal, in
  // any letter case; `progress` may be empty. A failure other than the context's names the
  // file ("<file name>: <reason>"), so that a failed install says which of its files failed.
  base::Status Download(const base::Context& ctx, std::string_view url, std::string_view dest,
                        std::string_view sha256, int64_t size, const ProgressFunc& progress) const;

 private:
  struct FileLocks;
  std::shared_ptr<FileLocks> files_;

  base::Status Fetch(const base::Context& ctx, std::string_view url, std::string_view dest,
                     std::string_view sha256, int64_t size, const ProgressFunc& progress) const;
};

// A downloader whose client takes proxies from the environment, waits at most 45 s for
// response headers and has no overall time-out (transfers may take hours).
Downloader NewDownloader();

// Checks the SHA-256 of the file at `path` against `expected` (hexadecimal, any case).
base::Status verifyFile(const base::Context& ctx, std::string_view path, std::string_view expected);

}  // namespace murlo::download
