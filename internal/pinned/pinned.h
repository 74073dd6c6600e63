// The pinned download data of the build: the hosts that release archives and catalogue models
// are downloaded from, and the SHA-256 of every file the program may download. The values
// come from downloads.json beside this file, which tools/pin_downloads fills from the
// publishers' own listings. An empty digest means "not pinned": the downloader refuses such a
// file before requesting a byte, so nothing is ever accepted unverified.
#pragma once

#include <optional>
#include <string_view>

namespace murlo::pinned {

// A file at a revision of a repository (a release's tag, or a model repository's commit).
struct File {
  std::string_view Repo;
  std::string_view Revision;
  std::string_view Filename;
  std::string_view SHA256;  // 64 hexadecimal digits, or empty when not pinned
};

#include "internal/pinned/downloads.inc"

// The pinned digest of a release archive of the pinned release, or nothing when the data does
// not name the archive.
std::optional<std::string_view> ReleaseAssetDigest(std::string_view filename);
// The pinned digest of a model repository's file at a revision, or nothing when the data does
// not name the file.
std::optional<std::string_view> ModelFileDigest(std::string_view repo, std::string_view revision,
                                                std::string_view filename);

}  // namespace murlo::pinned
