// Unpacking engine release archives (zip, and gzip-compressed tar) into a folder of our own.
// The archive is read with libarchive's read API and every file is written by this code, so
// that each entry name passes safePath and every size limit applies before a byte is written:
// an archive cannot place anything outside its folder, write through or over a symbolic link,
// create links that point elsewhere, or fill the disk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace murlo::inference {

// The limits of extractArchive: 512 MiB for one file, 1 GiB for the whole archive.
inline constexpr int64_t kArchiveEntryLimit = 536870912;
inline constexpr int64_t kArchiveTotalLimit = 1073741824;

// Unpacks `archive` into the existing folder `dest`: as a zip file when its name ends in
// ".zip", else as a gzip-compressed tar stream.
base::Status extractArchive(const base::Context& ctx, std::string_view archive,
                            std::string_view dest);
// The same with limits of one's own on the declared size of one file and on their sum.
base::Status extractArchiveLimits(const base::Context& ctx, std::string_view archive,
                                  std::string_view dest, int64_t entry_limit, int64_t total_limit);

// The path under `root` where the entry `name` goes, when it stays inside `root` and neither
// runs through nor replaces a symbolic link.
base::Result<std::string> safePath(std::string_view root, std::string_view name);

// The server executable under `root`: the last file named llama-server (with the platform's
// executable suffix) in a walk of the tree in lexical order.
base::Result<std::string> findServer(std::string_view root);

}  // namespace murlo::inference
