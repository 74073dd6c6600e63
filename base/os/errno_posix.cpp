/*
 * Turns an errno value into an Error with a readable text and, for a few numbers, an identity that
 * callers can test. PathError and LinkError take the text from ErrnoText and the identity from
 * ErrnoKind; without an identity the result is a plain Error with the same text.
 */
#include "base/os/errno_posix.h"

#include <errno.h>

#include <string.h>

#include <cctype>

#include <fmt/format.h>

namespace base::os {

std::string ErrnoText(int err) {
  char buf[256];
  // The GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  std::string out = text ? text : fmt::format("errno {}", err);
  // A second capital marks an acronym, which keeps its case: "No such file" becomes "no such
  // file", but "RPC" would stay.
  if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z' &&
      !(out.size() > 1 && out[1] >= 'A' && out[1] <= 'Z')) {
    out[0] = static_cast<char>(out[0] - 'A' + 'a');
  }
  return out;
}

const Error* ErrnoKind(int err) {
  switch (err) {
    case ENOENT: return &ErrNotExist;
    case EEXIST: case ENOTEMPTY: return &ErrExist;
    case EACCES: case EPERM: return &ErrPermission;
    default: return nullptr;
  }
}

Error PathError(std::string_view op, std::string_view path, int err) {
  std::string text = fmt::format("{} {}: {}", op, path, ErrnoText(err));
  if (const Error* kind = ErrnoKind(err)) return Error::Wrapping(std::move(text), *kind);
  return Error(std::move(text));
}

Error LinkError(std::string_view op, std::string_view old_path, std::string_view new_path, int err) {
  std::string text = fmt::format("{} {} {}: {}", op, old_path, new_path, ErrnoText(err));
  if (const Error* kind = ErrnoKind(err)) return Error::Wrapping(std::move(text), *kind);
  return Error(std::move(text));
}

}  // namespace base::os
