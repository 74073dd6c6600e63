// A signed update from the feed to the new program running: the check finds it, the download
// is verified with the program's key, the program's files are replaced, and the restart the
// user asks for starts the new program with this run's arguments. The new program is a shell
// script, which only POSIX systems run; it answers through a named pipe, so the test waits for
// it without polling.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "internal/app/desktop.h"
#include "internal/app/loopback_updates_test.h"
#include "internal/app/testenv_test.h"

namespace murlo::app {
namespace {

// Everything written to the named pipe at `path` by its first writer.
std::string ReadPipe(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);  // waits for the writer
  EXPECT_GE(fd, 0);
  std::string out;
  char buf[256];
  for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  if (fd >= 0) ::close(fd);
  return out;
}

TEST(UpdateFeed, ASignedUpdateIsInstalledAndTheRestartRunsTheNewProgram) {
  testing::LoopbackUpdates u;
  const std::string pipe = u.tmp.Join("started");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string program = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + pipe + "'\n";
  u.Offer("2.0.0", {testing_support::FileEntry("murlo", program, 0755),
                    testing_support::FileEntry("readme", "new readme")});

  testing::Controller c;
  c->startUpdateMonitorEvery(std::chrono::hours(1), std::chrono::hours(1));
  ASSERT_TRUE(c->updates.client.has_value());
  EXPECT_EQ(c->updates.path, u.Path("murlo"));
  EXPECT_EQ(c->updateProps().Version, "1.0.0");
  c->checkAppUpdates();
  ASSERT_TRUE(c.Until([&] { return !c->updates.checking; }));
  EXPECT_EQ(c->updates.status, "Murlo 2.0.0 is available.");
  EXPECT_EQ(c->updates.release->Notes, "Notes.");

  c->downloadAppUpdate();
  ASSERT_TRUE(c.Until([&] { return !c->updates.downloading; }));
  EXPECT_EQ(c->updates.status, "Murlo 2.0.0 is ready. Restart when you’re finished.");
  EXPECT_TRUE(c->updates.installed);
  EXPECT_EQ(c->updates.progress, 1.0f);
  EXPECT_EQ(u.Read("murlo"), program);
  EXPECT_EQ(u.Read("readme"), "new readme");
  // The replaced files' backups are gone (a running program's would wait for the next start),
  // and so is the folder the update was built in.
  EXPECT_EQ(testing::LoopbackUpdates::Names(u.app), (std::vector<std::string>{"murlo", "readme"}));
  EXPECT_EQ(testing::LoopbackUpdates::Names(u.tmp.Path()), (std::vector<std::string>{"app", "started"}));

  bool quit = false;
  c->quitApp = [&] { quit = true; };
  c->updateProps().OnRestart();
  ASSERT_TRUE(quit);
  ASSERT_EQ(c->restartImage, u.Path("murlo"));
  // What the exit path does once the window has closed.
  kivo::SetArgs({"/old/murlo", "-data", "/some folder", "-autoload"});
  base::Status relaunched = updates::Relaunch(c->restartImage);
  kivo::SetArgs({});
  ASSERT_TRUE(relaunched.Ok()) << relaunched.Err().Text();
  EXPECT_EQ(ReadPipe(pipe), "-data\n/some folder\n-autoload\n");
}

}  // namespace
}  // namespace murlo::app
