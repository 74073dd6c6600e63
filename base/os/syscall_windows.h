// What the Windows implementations of the OS layer share: the conversion between the
// program's UTF-8 text and the UTF-16 of the Windows calls, and the texts and identities of
// Windows error codes. Only *_windows.cpp files include this.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace base::os {

// UTF-8 to UTF-16 and back; invalid sequences become U+FFFD.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The system's message for a Windows error code (or a Winsock one), without the trailing
// line break, as Go shows it ("The system cannot find the file specified.").
std::string ErrorText(unsigned long code);

// The identity (ErrNotExist, ErrExist, ErrPermission of base/os/files.h) that callers test
// for this error code, or nullptr.
const Error* ErrorKind(unsigned long code);

// "op path: text", carrying the identity of ErrorKind.
Error PathError(std::string_view op, std::string_view path, unsigned long code);
// "op old new: text", for the two-path operations.
Error LinkError(std::string_view op, std::string_view old_path, std::string_view new_path, unsigned long code);

}  // namespace base::os
