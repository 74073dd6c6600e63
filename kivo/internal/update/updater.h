// The updater's pipeline: checking the signed update feed, downloading a delta or the full
// archive with its size and signature verified, building the new application folder beside
// the old one, and swapping the folder's entries with rollback. Nothing downloaded is used
// before its Ed25519 signature has been checked against the application's key, and only the
// swap changes the installed folder.
//
// The application's updater module calls these with its build-time settings (feed address,
// public key), its name and version, and the install target it found at start.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/http.h"
#include "base/json.h"
#include "base/time.h"
#include "kivo/internal/update/feed.h"
#include "kivo/internal/update/io.h"

namespace kivo::update {

// The framework's own version, sent in the User-Agent of update traffic.
inline constexpr std::string_view kFrameworkVersion = "0.5.1";
// Downloads (deltas and full archives) are 1 byte to 1 GiB.
inline constexpr int64_t kMaxDownload = int64_t{1} << 30;
// A manifest is read from at most 1 MiB.
inline constexpr size_t kMaxManifest = 1 << 20;

// A delta update to the manifest's version from an earlier one.
struct Delta {
  std::string from;
  std::string url;
  int64_t size = 0;
  std::string signature;  // base64 Ed25519 signature of the file's SHA-256 digest

  static const base::json::Table<Delta>& JSONFields();
};

// An earlier full archive.
struct Archive {
  std::string version;
  std::string url;
  int64_t size = 0;
  std::string signature;

  static const base::json::Table<Archive>& JSONFields();
};

// The update feed's JSON manifest.
struct Manifest {
  std::string version;
  std::string notes;
  std::string date;  // RFC 3339
  std::string url;   // the full archive, a gzip-compressed tar of the application folder
  int64_t size = 0;
  std::string signature;
  std::vector<Delta> deltas;
  std::vector<Archive> previous;

  static const base::json::Table<Manifest>& JSONFields();
};

// An update the feed offers: what a user sees, and what installing it needs.
struct Update {
  std::string Version;
  std::string Notes;
  base::Time Date;  // zero when missing or not RFC 3339

  Manifest manifest;
  std::string publicKey;  // the key text the check was made with
  std::string running;    // the version that was running
};

// "Kivo/0.5.1 <name>/<version>".
std::string userAgent(std::string_view app_name, std::string_view app_version);

// The HTTP client all update traffic shares: proxies from the environment, redirects
// followed, no time-out of its own (the caller's context ends long downloads).
base::http::Client& defaultClient();

// GET of `address` with the User-Agent, allowed over HTTPS, or over HTTP to a loopback host
// only. A status other than 200 fails with "GET <address>: <status line>".
base::Result<base::http::Response> httpGet(const base::Context& ctx, base::http::Client& client,
                                           std::string_view user_agent, const std::string& address);

// httpGet as a fetch function for ResolveFeed and the steps below.
FetchFunc fetcher(base::http::Client& client, std::string user_agent);

// Checks the feed: no update (and no error) when the offered version is not newer than
// `running`. Errors read "kivo: checking for updates: ...".
base::Result<std::optional<Update>> checkUpdate(const base::Context& ctx, std::string_view feed,
                                                std::string_view public_key, std::string_view running,
                                                const FetchFunc& fetch, const ReleaseHosts& hosts = {});

// Called with the bytes done and expected of the current download.
using ProgressFunc = std::function<void(int64_t done, int64_t total)>;

// Reports a download's progress: after a read that failed or ended the stream, when the
// count reaches the total, and otherwise at most every 100 ms (the first read always).
class progressReader : public Reader {
 public:
  progressReader(Reader& r, int64_t total, ProgressFunc fn) : r_(r), total_(total), fn_(std::move(fn)) {}
  base::Result<size_t> Read(char* buf, size_t n) override;
  int64_t count() const { return n_; }

 private:
  Reader& r_;
  int64_t n_ = 0;
  int64_t total_;
  ProgressFunc fn_;
  std::optional<std::chrono::steady_clock::time_point> last_;
};

// Downloads `address` to `dest`, which must then hold exactly `size` bytes whose SHA-256
// digest `signature` signs under `key`.
base::Status download(const base::Context& ctx, const FetchFunc& fetch, const std::string& address, int64_t size,
                      std::string_view signature, const std::string& dest, std::string_view key,
                      const ProgressFunc& progress);

// Installs the update into `app_folder` (the folder that holds the executable): the delta
// from the running version when the manifest has one and it applies, else the full archive.
// Errors read "kivo: installing the update: ...".
base::Status installUpdate(const base::Context& ctx, const Update& update, const std::string& app_folder,
                           const FetchFunc& fetch, const ProgressFunc& progress);

// Moves every entry of `new_folder` into `app_folder`, keeping a backup of each entry it
// replaces until all are in place; on a failure the replaced entries are restored.
base::Status swapFiles(const std::string& new_folder, const std::string& app_folder);
using RenameFunc = std::function<base::Status(const std::string& from, const std::string& to)>;
base::Status swapFilesWith(const std::string& new_folder, const std::string& app_folder, const RenameFunc& rename);

// Renames, retrying for about 4.5 s while Windows reports the file in use.
base::Status rename(const std::string& from, const std::string& to);
// The same with the pause between attempts given: `pause(n)` runs after the nth attempt
// failed and before the next one.
using PauseFunc = std::function<void(int attempt)>;
base::Status renameWith(const std::string& from, const std::string& to, const PauseFunc& pause);

// Removes the backups of earlier swaps (".<name>.old-<pid>") from the executable's folder;
// those of this process stay.
void cleanUpdateLeftovers(const std::string& exe_folder);

// The application folder to update: the folder of the executable (its links resolved when
// possible). Refused for AppImages ("kivo: AppImages cannot update themselves").
base::Result<std::string> installTarget(const std::string& executable, bool appimage);

// What decides whether this installation can update itself.
struct Enablement {
  std::string feed;        // build-time feed address
  std::string publicKey;   // build-time update key
  std::string production;  // build-time production marker: "1" in production builds
  std::string kivoEnv;     // the KIVO_ENV environment variable
};
// Feed and key are set, the build is a production one (or KIVO_ENV is "production"), and a
// folder can be made beside the application folder `target` (an install target, or its error).
bool updatesEnabled(const Enablement& e, const base::Result<std::string>& target);

}  // namespace kivo::update
