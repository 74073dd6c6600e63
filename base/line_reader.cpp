/*
 * Splits a byte stream, fed in chunks, into lines of bounded length. Feed appends and checks
 * lengths, Next hands out finished lines without their line ending, and Finish yields an
 * unterminated last one. Returned views point into the buffer, so use them before the next Feed.
 * Once a line is too long, Feed repeats the error and the other two return nothing.
 */
#include "base/line_reader.h"

#include <fmt/format.h>

namespace base {

const Error LineTooLong = Error::Sentinel("line too long");

LineReader::LineReader(size_t max_line) : max_(max_line) {}

Status LineReader::Feed(std::string_view chunk) {
  if (err_) return *err_;
  // Drop what was returned already: the buffer holds the lines not yet taken and at most one
  // unfinished line.
  if (start_ > 0) {
    buf_.erase(0, start_);
    scanned_ -= start_;
    line_start_ -= start_;
    start_ = 0;
  }
  buf_.append(chunk);
  for (size_t i = scanned_; i < buf_.size(); ++i) {
    if (buf_[i] != '\n') continue;
    // The newline counts: with a limit of 4, "abc\n" passes, while an unfinished "abcd" fails
    // below.
    if (i + 1 - line_start_ > max_) return Fail();
    line_start_ = i + 1;
  }
  scanned_ = buf_.size();
  if (buf_.size() - line_start_ >= max_) return Fail();
  return {};
}

Status LineReader::Fail() {
  err_ = Error::Wrapping(fmt::format("line too long (limit {} bytes)", max_), LineTooLong);
  return *err_;
}

std::optional<std::string_view> LineReader::Next() {
  if (err_) return std::nullopt;
  size_t nl = buf_.find('\n', start_);
  if (nl == std::string::npos) return std::nullopt;
  std::string_view line(buf_.data() + start_, nl - start_);
  start_ = nl + 1;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::optional<std::string_view> LineReader::Finish() {
  if (err_ || start_ >= buf_.size()) return std::nullopt;
  std::string_view line(buf_.data() + start_, buf_.size() - start_);
  start_ = buf_.size();
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return std::nullopt;
  return line;
}

}  // namespace base
