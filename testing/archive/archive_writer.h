// Writes zip and gzip-compressed tar archives for tests and benchmarks, with any entry names
// and types a hostile archive could hold: parent steps, absolute names, backslashes, links to
// anywhere, hard links, named pipes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace testing_support {

struct ArchiveEntry {
  enum Kind { kFile, kDir, kSymlink, kHardlink, kFifo };
  std::string Name;
  Kind Type = kFile;
  std::string Data;  // a file's content, or a link's target
  uint32_t Mode = 0644;
};

inline ArchiveEntry FileEntry(std::string name, std::string data, uint32_t mode = 0644) {
  return {std::move(name), ArchiveEntry::kFile, std::move(data), mode};
}
inline ArchiveEntry DirEntry(std::string name) {
  return {std::move(name), ArchiveEntry::kDir, "", 0755};
}
inline ArchiveEntry SymlinkEntry(std::string name, std::string target) {
  return {std::move(name), ArchiveEntry::kSymlink, std::move(target), 0777};
}
inline ArchiveEntry HardlinkEntry(std::string name, std::string target) {
  return {std::move(name), ArchiveEntry::kHardlink, std::move(target), 0644};
}
inline ArchiveEntry FifoEntry(std::string name) {
  return {std::move(name), ArchiveEntry::kFifo, "", 0644};
}

// Writes the entries, in order, as a zip file when `path` ends in ".zip", else as a
// gzip-compressed tar stream.
base::Status WriteArchive(const std::string& path, const std::vector<ArchiveEntry>& entries);

}  // namespace testing_support
