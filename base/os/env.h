// The process environment and the folders Go derives from it: changing variables (for
// this process and the children it starts afterwards), the user's cache folder and the
// folder for temporary files. The interface is the same on every system; each system has its
// own implementation file.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace base::os {

// Sets the variable `name` to `value`; "setenv: invalid argument" for an empty name or one
// holding '=' or NUL.
Status Setenv(std::string_view name, std::string_view value);
// Removes the variable `name`; removing one that is not set is no error.
Status Unsetenv(std::string_view name);

// The user's cache folder. POSIX: $XDG_CACHE_HOME when it is an absolute path, else
// $HOME/.cache ("neither $XDG_CACHE_HOME nor $HOME are defined"). Windows: %LocalAppData%
// ("%LocalAppData% is not defined").
Result<std::string> UserCacheDir();
// The folder for temporary files. POSIX: $TMPDIR, else "/tmp". Windows: the system's
// temporary folder (%TMP%, %TEMP%, %USERPROFILE% or the Windows folder), without a trailing
// separator.
std::string TempDir();

}  // namespace base::os
