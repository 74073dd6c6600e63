// The engine installer: makes sure the pinned build of the inference server for a compute
// backend is installed under the data folder, and gives the path of its executable. The
// release archive for the platform and backend comes from a pinned table, is downloaded with
// size and SHA-256 verification, unpacked into a temporary folder with strict checks, and
// swapped into place with a stamp that records which archives it came from and the digest of
// every file they installed. Before every launch the install is checked against that stamp,
// so a damaged or replaced server or library is never started: it is installed again from a
// verified archive.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "internal/download/downloader.h"
#include "internal/pinned/pinned.h"

namespace murlo::inference {

// The pinned release of the server.
inline constexpr std::string_view kEngineRelease = "b11669";
// The secure base address of the code host that publishes the release archives.
inline constexpr std::string_view kReleaseHost = pinned::kReleaseDownloadHost;
// The stamp file in an install folder.
inline constexpr std::string_view kInstallStamp = "installed.sha256";

// A release archive: its file name on the release page, its SHA-256 (64 hexadecimal digits)
// and its size in bytes.
struct Asset {
  std::string Filename;
  std::string SHA256;
  int64_t Size = 0;

  bool operator==(const Asset&) const = default;
};

// Archives keyed by "<os>/<arch>/<backend>".
using AssetTable = std::map<std::string, Asset, std::less<>>;

// The pinned server builds, and the extra runtime archives some backends need beside them.
const AssetTable& EngineAssets();
const AssetTable& RuntimeAssets();

// <data>/engine/<release>/<backend>: where a backend's server build is installed.
std::string engineInstallDir(std::string_view data_dir, std::string_view backend);

class Installer {
 public:
  Installer();

  // The data folder.
  std::string Dir;
  download::Downloader Downloader;

  // Where the archives come from and which ones are pinned, for the platform named by OS and
  // Arch. Tests point them at a host and tables of their own.
  std::string ReleaseHost{kReleaseHost};
  AssetTable Engines = EngineAssets();
  AssetTable Runtimes = RuntimeAssets();
  std::string OS;
  std::string Arch;

  // The engine archive for this platform and `backend`; "no bundled <backend> engine for
  // <os>/<arch>" when there is none.
  base::Result<Asset> EngineAsset(std::string_view backend) const;

  // The path of the verified server executable for `backend`, installing it first when it is
  // missing, from another build, or when any installed file is no longer the one installed. Installs of one
  // backend run one at a time; `progress` (may be empty) receives the download stages and
  // "Installing engine".
  base::Result<std::string> EnsureEngine(const base::Context& ctx, std::string_view backend,
                                         const download::ProgressFunc& progress) const;

  // The executable of `backend`'s install when its stamp shows that it came from the pinned
  // archives and every installed file is still the one installed; none otherwise. Installs nothing: for
  // readers that run the server only when it is already there.
  std::optional<std::string> VerifiedServer(std::string_view backend) const;

 private:
  struct Locks;
  std::shared_ptr<Locks> locks_;

  base::Result<std::string> Install(const base::Context& ctx, std::string_view backend,
                                    const std::string& install_dir,
                                    const Asset& engine, const Asset* runtime,
                                    const std::string& archive_stamp,
                                    const download::ProgressFunc& progress) const;
  std::string AssetURL(const Asset& asset) const;
  std::optional<Asset> RuntimeAsset(std::string_view backend) const;
};

// An installer for the data folder `data_dir`, downloading with NewDownloader().
Installer NewInstaller(std::string_view data_dir);

}  // namespace murlo::inference
