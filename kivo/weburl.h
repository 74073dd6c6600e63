// The few parts of a URL the framework reads (scheme, host, decoded path), parsed by the rules
// of Go's net/url for those parts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kivo {

struct parsedURL {
  std::string scheme;  // lower case; empty for a relative reference
  std::string host;    // host or host:port as written, brackets kept
  std::string path;    // percent-decoded
  bool opaque = false;  // "scheme:text" without a slash after the colon

  // The host without port and brackets.
  std::string hostname() const;
};

// nullopt when the text is not a URL: control characters, a missing scheme before ":", a bad
// percent escape.
std::optional<parsedURL> parseURL(std::string_view raw);

}  // namespace kivo
