/*
 * Finds pinned digests by scanning the built-in tables for an exact match of repository, revision
 * and file name.
 */
#include "internal/pinned/pinned.h"

#include <span>

namespace murlo::pinned {

namespace {

// An entry with an empty digest is returned as an empty view, distinct from nullopt, which means
// no entry matched.
std::optional<std::string_view> Find(std::span<const File> files, std::string_view repo,
                                     std::string_view revision, std::string_view filename) {
  for (const File& f : files) {
    if (f.Repo == repo && f.Revision == revision && f.Filename == filename) return f.SHA256;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> ReleaseAssetDigest(std::string_view filename) {
  return Find(kReleaseAssets, kReleaseRepo, kReleaseTag, filename);
}

std::optional<std::string_view> ModelFileDigest(std::string_view repo, std::string_view revision,
                                                std::string_view filename) {
  return Find(kModelFiles, repo, revision, filename);
}

}  // namespace murlo::pinned
