#include "base/log.h"

#include <cstdio>

#include "base/time.h"

namespace base {

namespace {

// Guards the output and the capture stack; stderr writes happen under it so that each line
// reaches the stream in one piece.
std::mutex& LogMutex() {
  static std::mutex mu;
  return mu;
}
LogCapture* current_capture = nullptr;

}  // namespace

void Log(std::string_view message) {
  std::string line = Time::Now().Format("2006/01/02 15:04:05");
  line.reserve(line.size() + message.size() + 2);
  line.push_back(' ');
  line.append(message);
  if (message.empty() || message.back() != '\n') line.push_back('\n');

  std::lock_guard<std::mutex> lock(LogMutex());
  if (LogCapture* capture = current_capture) {
    std::lock_guard<std::mutex> capture_lock(capture->mu_);
    capture->text_ += line;
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

LogCapture::LogCapture() {
  std::lock_guard<std::mutex> lock(LogMutex());
  outer_ = current_capture;
  current_capture = this;
}

LogCapture::~LogCapture() {
  std::lock_guard<std::mutex> lock(LogMutex());
  // Captures end in reverse order of their start; one ended early is unlinked wherever it is.
  LogCapture** link = &current_capture;
  while (*link && *link != this) link = &(*link)->outer_;
  if (*link) *link = outer_;
}

std::string LogCapture::Text() const {
  std::lock_guard<std::mutex> lock(mu_);
  return text_;
}

}  // namespace base
