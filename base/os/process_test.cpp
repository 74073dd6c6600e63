/*
 * Starts real children and checks what starting, waiting, killing and reading output report on any
 * system. Each child is the TEST_CHILD program, whose arguments are steps such as writing a line,
 * sleeping or exiting with a code, so a test scripts its child through the fixture and compares
 * exact output or errors. Most tests drive a Process directly; the later ones go through
 * RunCombinedOutput and RunOutput, which start, collect and wait in one call. Sleeps of 60000
 * outlast every time limit used here, so such a child ends in time only if something kills it.
 */
#include "base/os/process.h"

#include "base/os/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/temp_dir.h"

namespace base::os {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = fs::path(temp_.Path()); }

  // Sets nothing but Args. A test that needs a folder, an environment or an output target adds it
  // to the returned Command before starting it.
  static Command Child(std::vector<std::string> steps) {
    Command c;
    c.Args.push_back(TEST_CHILD);
    for (auto& s : steps) c.Args.push_back(std::move(s));
    return c;
  }
  // Binary mode keeps line endings exactly as the child wrote them. A missing file reads as an
  // empty string, just like an empty one.
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  testing_support::TempDir temp_;
  fs::path dir_;
};

TEST_F(ProcessTest, OutputFileIsCreatedThenTruncatedOrAppended) {
  fs::path log = dir_ / "server.log";
  Command c = Child({"out:first", "err:second"});
  c.Output = OutputTo::kFileTruncate;
  c.OutputPath = log.string();
  auto p = Process::Start(c);
  ASSERT_TRUE(p.Ok()) << p.Err().Text();
  EXPECT_GT(p->Pid(), 0);
  ASSERT_TRUE(p->Wait().Ok());
  EXPECT_EQ(Read(log), "first\nsecond\n");

  // Only the arguments are replaced, so the command keeps its OutputPath and the next two runs
  // write to the same log.
  c.Args = Child({"out:third"}).Args;
  c.Output = OutputTo::kFileAppend;
  // The temporary result lives to the end of the full expression, so the Process is not destroyed,
  // and the child not killed, before Wait returns.
  ASSERT_TRUE(Process::Start(c)->Wait().Ok());
  EXPECT_EQ(Read(log), "first\nsecond\nthird\n");

  c.Output = OutputTo::kFileTruncate;
  ASSERT_TRUE(Process::Start(c)->Wait().Ok());
  EXPECT_EQ(Read(log), "third\n");
}

TEST_F(ProcessTest, WorkingFolderEnvironmentAndEmptyInput) {
  Command c = Child({"cwd", "env:MURLO_PROCESS_TEST", "env:PATH", "stdin"});
  c.Dir = dir_.string();
  // The value holds a second '=', and only the first one may end the name. PATH is not listed here
  // yet must still reach the child: Env adds to the inherited environment instead of replacing it.
  c.Env = {"MURLO_PROCESS_TEST=one=two"};
  RunResult run = RunCombinedOutput(Background(), c, std::chrono::seconds(30));
  ASSERT_TRUE(run.Err.Ok()) << run.Err.Err().Text();
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The child reports its working folder with symbolic links resolved, so the expected path has to
  // be canonical too.
  EXPECT_EQ(run.Output, fs::canonical(dir_).string() + "\nMURLO_PROCESS_TEST=one=two\nPATH=" + path +
                            "\nstdin 0\n");
}

// On Windows the arguments are joined into one line and parsed again by the child. There a
// backslash followed by a quote has to be sent as three backslashes and the quote, inside outer
// quotes, to come back as the original two characters.
TEST_F(ProcessTest, ArgumentsReachTheChildIntact) {
  // Spaces, quotes and backslashes survive the command line that some systems build.
  std::vector<std::string> texts = {"two words", "quote\"inside", "trailing\\", "back\\\"slash", "tab\there", "x\\\\"};
  std::vector<std::string> steps;
  std::string want;
  for (const std::string& t : texts) {
    steps.push_back("out:" + t);
    want += t + "\n";
  }
  RunResult run = RunCombinedOutput(Background(), Child(steps), std::chrono::seconds(30));
  ASSERT_TRUE(run.Err.Ok()) << run.Err.Err().Text();
  EXPECT_EQ(run.Output, want);
}

TEST_F(ProcessTest, ExitStatusIsReportedAsGoDoes) {
  struct Case {
    std::string step;
    std::string text;  // empty: success
    int code;
  };
  for (const Case& tc : std::vector<Case>{{"exit:0", "", 0}, {"exit:3", "exit status 3", 3},
                                          {"exit:255", "exit status 255", 255}}) {
    auto p = Process::Start(Child({tc.step}));
    ASSERT_TRUE(p.Ok());
    Status st = p->Wait();
    // Exited stays empty until the child has been reaped, so it is read only after Wait.
    ASSERT_TRUE(p->Exited().has_value());
    EXPECT_EQ(p->Exited()->Code, tc.code);
    if (tc.text.empty()) {
      EXPECT_TRUE(st.Ok()) << tc.step;
      continue;
    }
    ASSERT_FALSE(st.Ok()) << tc.step;
    EXPECT_EQ(st.Err().Text(), tc.text);
    ASSERT_NE(st.Err().As<ExitStatus>(), nullptr);
    EXPECT_EQ(st.Err().As<ExitStatus>()->Code, tc.code);
    // A second wait gives the same answer.
    EXPECT_EQ(p->Wait().Err().Text(), tc.text);
  }
}

TEST_F(ProcessTest, KillEndsTheChildAndRefusesOnceReaped) {
  auto p = Process::Start(Child({"sleep:60000"}));
  ASSERT_TRUE(p.Ok());
  EXPECT_FALSE(p->Exited().has_value());
  EXPECT_TRUE(p->Kill().Ok());
  Status st = p->Wait();
  ASSERT_FALSE(st.Ok());
  // The status of a killed child differs by system: a signal on POSIX, exit code 1 on Windows.
  // Only the shared part, that it is no success, is checked here.
  EXPECT_FALSE(st.Err().As<ExitStatus>()->Success());
  Status again = p->Kill();
  ASSERT_FALSE(again.Ok());
  EXPECT_TRUE(Is(again.Err(), ProcessDone));
  EXPECT_EQ(again.Err().Text(), "os: process already finished");
}

TEST_F(ProcessTest, WaitWithContextReturnsItsErrorAndLeavesTheChild) {
  auto p = Process::Start(Child({"sleep:60000"}));
  ASSERT_TRUE(p.Ok());
  Cancelable c = WithCancel(Background());
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c.cancel();
  });
  Status st = p->Wait(c.ctx);
  // Joined before any ASSERT can leave the test, because destroying a thread that is still
  // joinable ends the program.
  canceller.join();
  ASSERT_FALSE(st.Ok());
  EXPECT_TRUE(Is(st.Err(), Canceled));
  EXPECT_FALSE(p->Exited().has_value());

  // The abandoned wait must leave the Process usable: a second wait fails with its own context's
  // error, and a kill and a full wait still work after that.
  auto short_wait = WithTimeout(Background(), std::chrono::milliseconds(10));
  EXPECT_TRUE(Is(p->Wait(short_wait.ctx).Err(), DeadlineExceeded));

  ASSERT_TRUE(p->Kill().Ok());
  EXPECT_FALSE(p->Wait(Background()).Ok());
  EXPECT_TRUE(p->Exited().has_value());
}

// Even rounds start a sleeping child that only Kill can end; odd rounds start one that exits by
// itself, so Kill races with a natural exit. Losing that race may show only as ProcessDone.
TEST_F(ProcessTest, ConcurrentKillAndWaitFromManyThreads) {
  for (int round = 0; round < 20; ++round) {
    auto p = Process::Start(Child({round % 2 ? "exit:0" : "sleep:60000"}));
    ASSERT_TRUE(p.Ok());
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&] {
        Status k = p->Kill();
        if (!k.Ok()) {
          EXPECT_TRUE(Is(k.Err(), ProcessDone)) << k.Err().Text();
        }
        (void)p->Wait();
      });
    }
    // The threads hold p by reference, so all of them must finish before the round destroys it.
    for (auto& t : threads) t.join();
    EXPECT_TRUE(p->Exited().has_value());
  }
}

// The exact causes are the system's own texts; process_posix_test and process_windows_test
// check them.
TEST_F(ProcessTest, StartFailures) {
  struct Case {
    Command command;
    std::string prefix;
  };
  std::string missing_dir = (dir_ / "missing").string();
  Command no_dir = Child({});
  no_dir.Dir = missing_dir;
  Command no_log = Child({});
  no_log.Output = OutputTo::kFileTruncate;
  no_log.OutputPath = (dir_ / "missing" / "x.log").string();
  Command no_program;
  // A name with a separator is taken as a path and fails at that file, while the bare name below
  // is searched for in PATH and fails there.
  no_program.Args = {missing_dir + "/prog"};
  Command bare;
  bare.Args = {"murlo-no-such-program-x"};
  std::vector<Case> cases = {
      {Command{}, "exec: no command"},
      {no_program, "fork/exec " + missing_dir + "/prog: "},
      {bare, "exec: \"murlo-no-such-program-x\": executable file not found in "},
      {no_dir, "chdir " + missing_dir + ": "},
      {no_log, "open " + no_log.OutputPath + ": "},
  };
  for (const Case& tc : cases) {
    auto p = Process::Start(tc.command);
    ASSERT_FALSE(p.Ok()) << tc.prefix;
    EXPECT_THAT(p.Err().Text(), StartsWith(tc.prefix));
  }
  // Callers match causes with Is, not by text, so the wrapped sentinel has to survive the
  // formatting.
  EXPECT_TRUE(Is(Process::Start(bare).Err(), ExecutableNotFound));
  EXPECT_TRUE(Is(Process::Start(no_dir).Err(), ErrNotExist));
  EXPECT_TRUE(Is(Process::Start(no_log).Err(), ErrNotExist));
}

TEST_F(ProcessTest, ReadOutputFromAPipe) {
  Command c = Child({"out:hello", "sleep:60000"});
  c.Output = OutputTo::kPipe;
  auto p = Process::Start(c);
  ASSERT_TRUE(p.Ok());
  char buf[64];
  auto got = p->ReadOutput(Background(), buf, sizeof buf);
  ASSERT_TRUE(got.Ok());
  EXPECT_EQ(std::string(buf, *got), "hello\n");

  // The child has written its line and now sleeps with the pipe open, so only the context can end
  // this read.
  auto timed = WithTimeout(Background(), std::chrono::milliseconds(20));
  auto blocked = p->ReadOutput(timed.ctx, buf, sizeof buf);
  ASSERT_FALSE(blocked.Ok());
  EXPECT_TRUE(Is(blocked.Err(), DeadlineExceeded));

  // Once the child is gone a read reports the end of output as success with zero bytes, even
  // though nobody has called Wait.
  ASSERT_TRUE(p->Kill().Ok());
  got = p->ReadOutput(Background(), buf, sizeof buf);
  ASSERT_TRUE(got.Ok());
  EXPECT_EQ(*got, 0u);

  // Output keeps its default here, which is no pipe, so ReadOutput must refuse.
  auto file = Process::Start(Child({}));
  EXPECT_FALSE(file->ReadOutput(Background(), buf, sizeof buf).Ok());
}

TEST_F(ProcessTest, CombinedOutput) {
  struct Case {
    std::vector<std::string> steps;
    std::string output;
    std::string err;  // empty: success
  };
  std::vector<Case> cases = {
      {{"out:a", "err:b", "out:c"}, "a\nb\nc\n", ""},
      {{"out:partial", "exit:2"}, "partial\n", "exit status 2"},
      {{"spam:300000"}, std::string(300000, 'x'), ""},
      // The child exits while a grandchild still holds the pipe: the run ends with the child.
      {{"out:parent", "grandchild:60000"}, "parent\n", ""},
  };
  // The 300000 bytes are more than the pipe buffer holds, so the run must read while the child
  // writes or both would block. The grandchild outlives the 30 second limit, so waiting for the
  // pipe to close would give a time-out instead of success.
  for (const Case& tc : cases) {
    RunResult run = RunCombinedOutput(Background(), Child(tc.steps), std::chrono::seconds(30));
    EXPECT_EQ(run.Output, tc.output);
    if (tc.err.empty()) {
      EXPECT_TRUE(run.Err.Ok()) << run.Err.Err().Text();
    } else {
      ASSERT_FALSE(run.Err.Ok());
      EXPECT_EQ(run.Err.Err().Text(), tc.err);
    }
  }
}

TEST_F(ProcessTest, OutputLeavesStandardErrorOut) {
  RunResult run = RunOutput(Background(), Child({"out:a", "err:b", "out:c", "exit:1"}), std::chrono::seconds(30));
  EXPECT_EQ(run.Output, "a\nc\n");
  EXPECT_EQ(run.Err.Err().Text(), "exit status 1");

  Command logged = Child({"out:a", "err:b"});
  logged.Output = OutputTo::kFileTruncate;
  logged.OutputPath = (dir_ / "out.log").string();
  // Without this, standard error would go to the same file as standard output.
  logged.DiscardStderr = true;
  ASSERT_TRUE(Process::Start(logged)->Wait().Ok());
  EXPECT_EQ(Read(dir_ / "out.log"), "a\n");
}

TEST_F(ProcessTest, CombinedOutputKillsOnTimeoutAndCancel) {
  // The time-out leaves the child (slow to start under an emulator on a busy machine) room to
  // write its line first.
  RunResult timed =
      RunCombinedOutput(Background(), Child({"out:started", "sleep:60000"}), std::chrono::seconds(5));
  // Output read before the time-out is kept alongside the error.
  EXPECT_EQ(timed.Output, "started\n");
  ASSERT_FALSE(timed.Err.Ok());
  EXPECT_TRUE(Is(timed.Err.Err(), DeadlineExceeded));

  Cancelable c = WithCancel(Background());
  // Cancelled before the run begins, so the error must be Canceled and not the 30 second deadline.
  c.cancel();
  RunResult cancelled = RunCombinedOutput(c.ctx, Child({"sleep:60000"}), std::chrono::seconds(30));
  ASSERT_FALSE(cancelled.Err.Ok());
  EXPECT_TRUE(Is(cancelled.Err.Err(), Canceled));

  // A command that cannot start reports its failure through Err, like a failed run.
  RunResult failed = RunCombinedOutput(Background(), Command{}, std::chrono::seconds(1));
  EXPECT_EQ(failed.Err.Err().Text(), "exec: no command");
}

}  // namespace
}  // namespace base::os
