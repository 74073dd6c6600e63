// Texts of system error numbers as this program shows them: the C library's message with a
// lower-case first letter, which is also how Go spells them ("no such file or directory",
// "connection refused"). Only the POSIX implementations of the OS layer include this.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace base::os {

std::string ErrnoText(int err);

// "op path: text", the shape of Go's path errors ("open /x: permission denied").
Error PathError(std::string_view op, std::string_view path, int err);

}  // namespace base::os
