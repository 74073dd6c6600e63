// The bridge's JSON: every value sent to a page is written without HTML escapes but with
// U+2028 and U+2029 escaped (the text stands inside a script), durations as integer
// nanoseconds; arguments from a page are read strictly: member names match exactly, unknown
// members are skipped, duplicate member names and invalid UTF-8 are errors.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"

namespace kivo::bridge {

// Appends the bridge encoding of v; on failure *out is left as it was.
template <class T>
base::Status AppendJSON(const T& v, std::string* out) {
  return base::json::MarshalAppend(v, out, base::json::EncodeOptions{.escape_html = false});
}

template <class T>
base::Result<std::string> EncodeJSON(const T& v) {
  std::string out;
  BASE_TRY(AppendJSON(v, &out));
  return out;
}

// Decodes data into v under the strict rules.
template <class T>
base::Status DecodeJSON(std::string_view data, T& v) {
  base::json::DecodeOptions options;
  options.strict = true;
  return base::json::Unmarshal(data, v, options);
}

}  // namespace kivo::bridge
