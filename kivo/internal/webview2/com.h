// The few COM basics the web-view layer needs in code that builds everywhere: the layout of an
// interface identifier, result codes, and UTF-16 text as the browser's interfaces take it.
// Windows-only declarations of the browser's interfaces are in com_windows.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kivo::webview2 {

// The in-memory layout of a COM identifier (GUID).
struct Guid {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  uint8_t Data4[8] = {};
  bool operator==(const Guid&) const = default;
};

// The identifier written as 8-4-4-4-12 hexadecimal digits, braces optional; meant for
// constants (a character that is not a hexadecimal digit counts as 0).
Guid guidOf(std::string_view text);

inline constexpr int32_t kS_OK = 0;
inline constexpr int32_t kE_NOINTERFACE = static_cast<int32_t>(0x80004002u);
inline constexpr int32_t kE_POINTER = static_cast<int32_t>(0x80004003u);
inline constexpr int32_t kE_FAIL = static_cast<int32_t>(0x80004005u);
// The Win32 error "invalid state" as a result code: a controller creation that cannot succeed.
inline constexpr int32_t kInvalidState = static_cast<int32_t>(0x8007139Fu);

// "kivo: <operation> failed (HRESULT 0x…)".
base::Error hresultError(std::string_view operation, int32_t hr);

// UTF-8 as UTF-16 units: NUL characters dropped, invalid bytes as U+FFFD, characters beyond
// U+FFFF as surrogate pairs. No terminating unit is added.
std::u16string toUTF16(std::string_view s);
// UTF-16 units up to the first NUL as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string fromUTF16(const char16_t* s);

}  // namespace kivo::webview2
