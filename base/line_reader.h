// Splits a byte stream that arrives in chunks into lines, with a bound on the length of a
// line: a reader of server-sent events or of a log that must never buffer without limit.
// A line ends at a line feed; a carriage return before it is dropped. The input that
// remains at the end without a line feed is a last line when it is not empty.
//
// The bound is Go's bufio.Scanner's: a line together with its line feed must fit in
// `max_line` bytes, so input whose unfinished line reaches `max_line` bytes fails at once,
// without waiting for the line to end.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// "line too long", the identity of the error Feed returns when a line exceeds the bound.
extern const Error LineTooLong;

class LineReader {
 public:
  explicit LineReader(size_t max_line);

  // Appends a chunk of input. Fails (Is LineTooLong) when a line does not fit in the bound;
  // the reader then stays failed.
  Status Feed(std::string_view chunk);
  // The next complete line, or nullopt when more input is needed. The view is valid until
  // the next call of Feed, Next or Finish.
  std::optional<std::string_view> Next();
  // At the end of the input: the unterminated rest as a last line, when there is any.
  std::optional<std::string_view> Finish();

 private:
  const size_t max_;
  std::string buf_;
  size_t start_ = 0;    // first byte not yet returned
  size_t scanned_ = 0;     // bytes already checked against the bound
  size_t line_start_ = 0;  // start of the line that scanned_ is in
  std::optional<Error> err_;

  Status Fail();
};

}  // namespace base
