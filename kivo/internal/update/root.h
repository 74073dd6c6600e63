// A folder that confines every path given to it: names are slash-separated relative paths,
// and no name can reach outside the folder through "..", an absolute form or a symbolic link.
// Updates build the new application folder through one (where no path may even pass through a
// link, so that a link an update created cannot redirect a later write) and read the installed
// folder through another (where links are followed as long as they stay inside).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/os/files.h"

namespace kivo::update {

class Root {
 public:
  enum class Links {
    kRefuse,         // a path through or onto a link fails
    kFollowInside,  // links are followed while they stay inside the folder
  };

  Root(std::string dir, Links links) : dir_(std::move(dir)), links_(links) {}

  const std::string& Dir() const { return dir_; }

  // The real path of `name` inside the folder. With kFollowInside, a link as the last element
  // is followed only when `follow_last` is set. Fails with "<op> <name>: path escapes from
  // parent" or, with kRefuse, "<op> <name>: path runs through a symbolic link".
  base::Result<std::string> Resolve(std::string_view op, std::string_view name, bool follow_last) const;

  // Creates the folder `name` and its missing parents.
  base::Status MkdirAll(std::string_view name, uint32_t mode) const;
  // Opens `name` for writing: a new file that must not exist yet, or, with `truncate`, a new
  // or emptied file.
  base::Result<base::os::File> Create(std::string_view name, uint32_t mode, bool truncate) const;
  // Makes `name` a symbolic link whose text is `target`, exactly as given.
  base::Status Symlink(std::string_view target, std::string_view name) const;

 private:
  std::string dir_;
  Links links_;
};

// Whether `name` is a clean relative slash path: not empty, not absolute, no empty, "." or
// ".." element, and no backslash (which Windows would read as a separator).
bool validRelative(std::string_view name);
// Whether a link at `link` (a valid relative path) whose text is `target` points inside the
// folder: the target is relative and, joined to the link's own folder, stays inside.
bool linkStaysInside(std::string_view link, std::string_view target);

}  // namespace kivo::update
