// Web addresses parsed and written as Go's net/url does: the same parse, normal form,
// reference resolution and escaping, so that two spellings of one address compare equal after
// a round trip and a link on a page resolves exactly as a browser-like reader would.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace base::url {

struct URL {
  std::string Scheme;  // lower case
  std::string Opaque;  // "mailto:x" keeps "x" here
  bool HasUser = false;
  std::string Username;
  bool HasPassword = false;
  std::string Password;
  std::string Host;     // host or host:port, brackets kept around IPv6 literals
  std::string Path;     // unescaped
  std::string RawPath;  // the escaped form when it differs from the default one
  bool OmitHost = false;
  bool ForceQuery = false;  // a lone "?" at the end
  std::string RawQuery;
  std::string Fragment;  // unescaped
  std::string RawFragment;

  // The host without port and brackets.
  std::string Hostname() const;
  // The port without the colon, or "".
  std::string Port() const;
  std::string EscapedPath() const;
  std::string EscapedFragment() const;
  // The address in normal form.
  std::string String() const;
  // `ref` resolved against this address as its base (RFC 3986, section 5.2).
  URL ResolveReference(const URL& ref) const;

  // Sets Path from an escaped path, keeping RawPath when the spelling is unusual.
  Status SetPath(std::string_view escaped);
};

// Parses an absolute or relative address. Errors read as Go's:
// `parse "http://h/%zz": invalid URL escape "%zz"`.
Result<URL> Parse(std::string_view raw);

// Escapes s for a query component ("a b&c" -> "a+b%26c").
std::string QueryEscape(std::string_view s);

// Escapes s for one path segment: a slash is escaped too ("a b/c" -> "a%20b%2Fc").
std::string PathEscape(std::string_view s);
// Undoes the escapes of a path segment ("%41" -> "A"; "+" stays); a malformed escape fails
// with `invalid URL escape "%zz"`.
Result<std::string> PathUnescape(std::string_view s);

// Query parameters encoded as "k1=v1&k2=v2", sorted by key (stable for equal keys).
std::string EncodeQuery(std::vector<std::pair<std::string, std::string>> params);

}  // namespace base::url
