// The process logger: one line per call on standard error, "2006/01/02 15:04:05 message" in
// local time, written whole under a lock so that lines of different threads never mix.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace base {

// Writes the time, a space and `message`, adding a newline unless it already ends in one.
void Log(std::string_view message);

template <class... Args>
void Logf(fmt::format_string<Args...> format, Args&&... args) {
  Log(fmt::format(format, std::forward<Args>(args)...));
}

// While alive, log lines are collected here instead of going to standard error: for tests
// of what code logs. Captures nest; the innermost one receives the lines.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything logged so far, whole lines with their time stamps.
  std::string Text() const;

 private:
  friend void Log(std::string_view message);
  mutable std::mutex mu_;
  std::string text_;
  LogCapture* outer_;
};

}  // namespace base
