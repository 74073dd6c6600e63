#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/os/process.h"
#include "testing/temp_dir.h"

namespace base::os {
namespace {

namespace fs = std::filesystem;

TEST(ExitStatusPosix, TextsFollowGo) {
  struct Case {
    ExitStatus status;
    std::string text;
  };
  for (const Case& tc : std::vector<Case>{
           {{0, 0, false}, "exit status 0"},
           {{1, 0, false}, "exit status 1"},
           {{-1, SIGKILL, false}, "signal: killed"},
           {{-1, SIGTERM, false}, "signal: terminated"},
           {{-1, SIGSEGV, true}, "signal: segmentation fault (core dumped)"},
           {{-1, SIGABRT, false}, "signal: aborted"},
           {{-1, 77, false}, "signal: signal 77"},
       }) {
    EXPECT_EQ(tc.status.String(), tc.text);
  }
}

TEST(ProcessPosix, StartFailuresCarryTheCLibraryTexts) {
  testing_support::TempDir temp;
  std::string missing_dir = temp.Join("missing");
  Command no_dir;
  no_dir.Args = {TEST_CHILD};
  no_dir.Dir = missing_dir;
  Command no_log;
  no_log.Args = {TEST_CHILD};
  no_log.Output = OutputTo::kFileTruncate;
  no_log.OutputPath = missing_dir + "/x.log";
  Command no_program;
  no_program.Args = {missing_dir + "/prog"};
  Command bare;
  bare.Args = {"murlo-no-such-program-x"};
  struct Case {
    Command command;
    std::string text;
  };
  for (const Case& tc : std::vector<Case>{
           {no_program, "fork/exec " + missing_dir + "/prog: no such file or directory"},
           {bare, "exec: \"murlo-no-such-program-x\": executable file not found in $PATH"},
           {no_dir, "chdir " + missing_dir + ": no such file or directory"},
           {no_log, "open " + no_log.OutputPath + ": no such file or directory"},
       }) {
    auto p = Process::Start(tc.command);
    ASSERT_FALSE(p.Ok()) << tc.text;
    EXPECT_EQ(p.Err().Text(), tc.text);
  }
}

TEST(ProcessPosix, OutputFileIsCreatedPrivate) {
  testing_support::TempDir temp;
  Command c;
  c.Args = {TEST_CHILD, "out:x"};
  c.Output = OutputTo::kFileTruncate;
  c.OutputPath = temp.Join("server.log");
  auto p = Process::Start(c);
  ASSERT_TRUE(p.Ok()) << p.Err().Text();
  ASSERT_TRUE(p->Wait().Ok());
  EXPECT_EQ(fs::status(c.OutputPath).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(ProcessPosix, KilledChildReadsSignalKilled) {
  Command c;
  c.Args = {TEST_CHILD, "sleep:60000"};
  auto p = Process::Start(c);
  ASSERT_TRUE(p.Ok());
  ASSERT_TRUE(p->Kill().Ok());
  Status st = p->Wait();
  ASSERT_FALSE(st.Ok());
  EXPECT_EQ(st.Err().Text(), "signal: killed");
  EXPECT_EQ(st.Err().As<ExitStatus>()->Signal, SIGKILL);
}

TEST(ProcessPosix, NoDescriptorLeaksIntoTheChild) {
  // A descriptor opened without close-on-exec, as a careless library might.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  Command c;
  c.Args = {TEST_CHILD, "fds"};
  RunResult run = RunCombinedOutput(Background(), c, std::chrono::seconds(30));
  ::close(leaky);
  ASSERT_TRUE(run.Err.Ok());
  EXPECT_EQ(run.Output, "fds\n");
}

TEST(ProcessPosix, DestroyingARunningProcessKillsAndReapsIt) {
  int pid = 0;
  {
    Command c;
    c.Args = {TEST_CHILD, "sleep:60000"};
    auto p = Process::Start(c);
    ASSERT_TRUE(p.Ok());
    pid = p->Pid();
    ASSERT_EQ(::kill(pid, 0), 0);
  }
  // Reaped: the id no longer names a child of ours.
  errno = 0;
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

#ifdef __linux__
// A child ends with the program that started it, even when that program is killed and gets
// no chance to kill it; one started with Outlive lives on. The parent here is a helper that
// starts the test child through our process code and is then killed. The child holds the
// write end of a pipe (as its output), opens a named pipe and says so, and after the parent
// is gone says "survived" once a writer has opened and closed that named pipe: a child killed
// with its parent never does. The pipe's end tells when every writer has gone.
TEST(ProcessPosix, ChildEndsWithAKilledParent) {
  struct Case {
    const char* name;
    bool outlive;
    std::string want;
  };
  const Case cases[] = {
      {"ends with its parent", false, "awaiting\n"},
      {"outlives its parent", true, "awaiting\nsurvived\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir temp;
    const std::string fifo = temp.Join("go");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);

    Command helper;
    helper.Args = {TEST_PARENT};
    if (c.outlive) helper.Args.push_back("--outlive");
    helper.Args.insert(helper.Args.end(), {TEST_CHILD, "await:" + fifo, "out:survived"});
    helper.Output = OutputTo::kFileAppend;
    helper.OutputPath = "/proc/self/fd/" + std::to_string(out[1]);
    auto parent = Process::Start(helper);
    ::close(out[1]);
    ASSERT_TRUE(parent.Ok()) << parent.Err().Text();

    std::string got;
    auto read_some = [&] {
      char buf[256];
      ssize_t n;
      while ((n = ::read(out[0], buf, sizeof buf)) < 0 && errno == EINTR) {
      }
      if (n > 0) got.append(buf, static_cast<size_t>(n));
      return n > 0;
    };
    while (got.find('\n') == std::string::npos && read_some()) {
    }
    ASSERT_EQ(got, "awaiting\n");

    ASSERT_TRUE(parent->Kill().Ok());
    (void)parent->Wait();
    // The parent has been reaped, so the parent-death signal has been sent. A child that is
    // still there is waiting on the named pipe and goes on; one that has gone cannot.
    int go = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (go >= 0) ::close(go);
    while (read_some()) {
    }
    ::close(out[0]);
    EXPECT_EQ(got, c.want);
  }
}
#endif

TEST(ProcessPosix, GetpidIsTheIdChildrenSeeAsTheirParent) {
  Command c;
  c.Args = {TEST_CHILD, "ppid"};
  RunResult run = RunOutput(Background(), c, std::chrono::seconds(30));
  ASSERT_TRUE(run.Err.Ok()) << run.Err.Err().Text();
  EXPECT_EQ(run.Output, "ppid " + std::to_string(Getpid()) + "\n");
}

class LookPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(temp_.Path());
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "rel");
    fs::create_directories(dir_ / "bin" / "folder");
    MakeFile(dir_ / "bin" / "tool", 0755);
    MakeFile(dir_ / "bin" / "data", 0644);
    MakeFile(dir_ / "rel" / "tool-rel", 0755);
    MakeFile(dir_ / "dot-tool", 0755);
    const char* path = ::getenv("PATH");
    saved_path_ = path ? path : "";
    saved_cwd_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    fs::current_path(saved_cwd_);
  }
  static void MakeFile(const fs::path& p, mode_t mode) {
    std::ofstream(p) << "#!/bin/sh\n";
    ::chmod(p.c_str(), mode);
  }

  testing_support::TempDir temp_;
  fs::path dir_;
  std::string saved_path_;
  fs::path saved_cwd_;
};

TEST_F(LookPathTest, SearchesOnlyAbsolutePathEntries) {
  std::string bin = (dir_ / "bin").string();
  struct Case {
    std::string path;
    std::string name;
    std::string found;  // empty: not found
  };
  std::vector<Case> cases = {
      {bin, "tool", bin + "/tool"},
      {"/nonexistent:" + bin, "tool", bin + "/tool"},
      {bin, "data", ""},    // not executable
      {bin, "folder", ""},  // a directory
      // The working folder holds dot-tool, and rel/ holds tool-rel: neither an empty entry,
      // "." nor a relative entry may find them.
      {":" + bin, "dot-tool", ""},
      {".:" + bin, "dot-tool", ""},
      {bin + "::", "dot-tool", ""},
      {"rel", "tool-rel", ""},
      {"", "tool", ""},
  };
  for (const Case& tc : cases) {
    ::setenv("PATH", tc.path.c_str(), 1);
    auto got = LookPath(tc.name);
    if (tc.found.empty()) {
      ASSERT_FALSE(got.Ok()) << tc.path << " " << tc.name << " -> " << *got;
      EXPECT_EQ(got.Err().Text(), "exec: \"" + tc.name + "\": executable file not found in $PATH");
      EXPECT_TRUE(Is(got.Err(), ExecutableNotFound));
    } else {
      ASSERT_TRUE(got.Ok()) << tc.path << " " << tc.name << ": " << got.Err().Text();
      EXPECT_EQ(*got, tc.found);
    }
  }
}

TEST_F(LookPathTest, NamesWithASeparatorAreCheckedAsGiven) {
  ::setenv("PATH", "", 1);
  EXPECT_EQ(*LookPath("./dot-tool"), "./dot-tool");
  EXPECT_EQ(LookPath("./missing").Err().Text(),
            "exec: \"./missing\": stat ./missing: no such file or directory");
  EXPECT_EQ(LookPath("bin/data").Err().Text(), "exec: \"bin/data\": permission denied");
}

}  // namespace
}  // namespace base::os
