/*
 * Reads the logger's output back, from a LogCapture in two tests and from standard error in the
 * other. The stamp takes 19 characters, so the message, with its leading space, is checked from
 * index 19. Each capture unlinks itself at the end of its scope, which hands the output back to
 * whatever was current before.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/time.h"

namespace base {
namespace {

// Splits captured text into lines (each kept with its newline).
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    // `end` lies one past the newline, so "a\nb" gives "a\n" and "b".
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    out.push_back(text.substr(start, end - start));
    start = end;
  }
  return out;
}

TEST(Log, StampsLocalTimeAndEndsEachLineOnce) {
  LogCapture capture;
  // Stamps count whole seconds, so a run that crosses into the next second may match either
  // `before` or `after`.
  std::string before = Time::Now().Format("2006/01/02 15:04:05");
  Log("plain");
  Logf("set window icon: {}", "no such file");
  Log("already ended\n");
  Log("");
  std::string after = Time::Now().Format("2006/01/02 15:04:05");

  std::vector<std::string> lines = Lines(capture.Text());
  ASSERT_EQ(lines.size(), 4u) << capture.Text();
  const char* messages[] = {"plain\n", "set window icon: no such file\n", "already ended\n", "\n"};
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string stamp = lines[i].substr(0, 19);
    EXPECT_TRUE(stamp == before || stamp == after) << lines[i];
    EXPECT_EQ(lines[i].substr(19), std::string(" ") + messages[i]);
  }
}

TEST(Log, WritesToStandardErrorWithoutCapture) {
  testing::internal::CaptureStderr();
  Log("to stderr");
  std::string err = testing::internal::GetCapturedStderr();
  // 19 for the stamp and 11 for " to stderr\n"; asserted, since the loop below indexes `err`.
  ASSERT_EQ(err.size(), 19 + 11u) << err;
  // "2006/01/02 15:04:05": digits everywhere but the separators
  const std::string shape = "dddd/dd/dd dd:dd:dd";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd') {
      EXPECT_TRUE(err[i] >= '0' && err[i] <= '9') << err;
    } else {
      EXPECT_EQ(err[i], shape[i]) << err;
    }
  }
  EXPECT_EQ(err.substr(19), " to stderr\n");
}

TEST(Log, InnermostCaptureReceivesAndLinesNeverMix) {
  LogCapture outer;
  {
    LogCapture inner;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < 50; ++i) Logf("thread {} line {}", t, i);
      });
    }
    // All threads must finish before the text is read, or some of the 4 × 50 = 200 lines could be
    // absent.
    for (auto& th : threads) th.join();
    std::vector<std::string> lines = Lines(inner.Text());
    ASSERT_EQ(lines.size(), 200u);
    for (const auto& line : lines) {
      EXPECT_EQ(line.rfind(" thread ", 19), 19u) << line;
      EXPECT_EQ(line.back(), '\n');
    }
  }
  // With `inner` gone `outer` is current again; a count of 1 also shows that none of the 200 lines
  // reached it.
  Log("after inner");
  EXPECT_EQ(Lines(outer.Text()).size(), 1u);
}

}  // namespace
}  // namespace base
