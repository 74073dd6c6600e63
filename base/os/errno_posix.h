// Texts of system error numbers as this program shows them: the C library's message with a
// lower-case first letter, which is also how Go spells them ("no such file or directory",
// "connection refused"). Only the POSIX implementations of the OS layer include this.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/os/files.h"

namespace base::os {

std::string ErrnoText(int err);

// The identity (ErrNotExist, ErrExist, ErrPermission of base/os/files.h) that callers test
// for this error number, or nullptr.
const Error* ErrnoKind(int err);

// "op path: text", the shape of Go's path errors ("open /x: permission denied"), carrying
// the identity of ErrnoKind.
Error PathError(std::string_view op, std::string_view path, int err);
// "op old new: text", for the two-path operations ("rename /a /b: no such file or directory").
Error LinkError(std::string_view op, std::string_view old_path, std::string_view new_path, int err);

}  // namespace base::os
