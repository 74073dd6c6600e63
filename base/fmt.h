// The few Go formatting behaviours that {fmt} does not already give, for texts that must
// read exactly as the original's:
//   %q            strconv::Quote(s)
//   %.Ns          utf8::TruncateRunes(s, N) (cuts at N code points, invalid bytes counting one)
//   %.Nf          Fixed(v, N): correctly rounded, "NaN", "+Inf", "-Inf"
//   %v of a float Float(v): shortest digits; the exponent form from 1e+06 and below 1e-04
//   %v of a list  List(items): "[a b c]"
//   %v of an error  fmt::format("{}", err) prints its text
// Everything else ("%d", "%s", "%x") is plain {fmt}.
#pragma once

#include <string>
#include <type_traits>

#include <fmt/format.h>

#include "base/error.h"
#include "base/strconv.h"

namespace base {

// Go's %.Nf of v.
inline std::string Fixed(double v, int n) { return strconv::FormatFloat(v, 'f', n, 64); }

// Go's %v of a float64, or of a float32 when v is a float.
inline std::string Float(double v) { return strconv::FormatFloat(v, 'g', -1, 64); }
inline std::string Float(float v) { return strconv::FormatFloat(v, 'g', -1, 32); }

// One element as Go's %v prints it.
template <class T>
std::string Value(const T& v) {
  if constexpr (std::is_floating_point_v<T>) {
    return Float(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_same_v<T, Error>) {
    return v.Text();
  } else {
    return fmt::format("{}", v);
  }
}

// Go's %v of a slice: the elements' %v separated by spaces, in brackets.
template <class Range>
std::string List(const Range& items) {
  std::string out = "[";
  bool first = true;
  for (const auto& item : items) {
    if (!first) out.push_back(' ');
    first = false;
    out += Value(item);
  }
  out.push_back(']');
  return out;
}

}  // namespace base

// fmt::format("{}", err) prints the error's text, as Go's %v does.
template <>
struct fmt::formatter<base::Error> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(const base::Error& err, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(err.Text(), ctx);
  }
};
