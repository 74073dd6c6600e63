/*
 * Exercises theme preferences, folder lookup, service guards, link opening and the development
 * marker. The tests built on the fixture prepare the headless platform, drive the modules from a
 * callback that runs while the application is live, and read back what headless recorded. The
 * plain tests call value types and free functions directly. Environment changes are undone when
 * their test ends, and the build info is changed only in a child process, so later tests do not
 * see either.
 */
#include "kivo/modules.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/filepath.h"
#include "base/os/env.h"
#include "base/os/platform.h"
#include "base/os/process.h"
#include "kivo/test_fixture.h"

namespace kivo {
namespace {

using test::FakeContent;
using test::Framework;

class Modules : public Framework {};

TEST(ThemePreferencesJSON, AccentIsWrittenAsHexOrNull) {
  struct Case {
    platform::Color accent;
    const char* want;
  } cases[] = {
      {{0x12, 0xab, 0xff, 0xff}, R"("#12abff")"},
      {{0x12, 0xab, 0xff, 0x80}, R"("#12abff80")"},
      {{0x12, 0xab, 0xff, 0x00}, "null"},
  };
  // Full alpha is left out of the text, partial alpha adds two digits (0x80 gives "80"), and zero
  // alpha becomes null whatever the colour channels hold.
  for (const Case& c : cases) {
    ThemePreferences p{c.accent, true, false, true, 1.25};
    // The whole text is compared, so the order of the keys is fixed too.
    EXPECT_EQ(*p.MarshalJSON(), std::string(R"({"accent":)") + c.want +
                                    R"(,"reduceMotion":true,"reduceTransparency":false,"highContrast":true,"textScale":1.25})");
    ThemePreferences back;
    ASSERT_TRUE(back.UnmarshalJSON(*p.MarshalJSON()).Ok());
    if (c.accent.A != 0) {
      EXPECT_EQ(back, p);
    } else {
      // null cannot carry the channels of a fully transparent accent, so 0x12, 0xab, 0xff come
      // back as a default colour and back differs from p.
      EXPECT_EQ(back.Accent, (platform::Color{}));
    }
  }
  ThemePreferences bad;
  // One bad accent fails the call even though textScale is valid.
  base::Status st = bad.UnmarshalJSON(R"({"accent":"nope","textScale":2})");
  ASSERT_FALSE(st.Ok());
  EXPECT_EQ(st.Err().Text(), "kivo: invalid color \"nope\"");
}

TEST_F(Modules, ThemeSourceIsAppliedByRunAndThenAtOnce) {
  headless->SetPreferences(platform::Preferences{{1, 2, 3, 255}, true, false, false, 0});
  // An empty source reads back as "system".
  Theme.SetSource("");
  EXPECT_EQ(Theme.Source(), "system");
  Theme.SetSource("dark");
  EXPECT_EQ(headless->ThemeSource(), "system");  // before Run nothing is touched
  RunAndQuit([&] {
    EXPECT_EQ(headless->ThemeSource(), "dark");
    Theme.SetSource("light");
    EXPECT_EQ(headless->ThemeSource(), "light");
    EXPECT_EQ(Theme.preferences().TextScale, 1);  // 0 or less reads as 1
    EXPECT_TRUE(Theme.preferences().ReduceMotion);
    // This changes only what the platform would answer; the ThemeChanged call below is what makes
    // Theme read it again.
    headless->SetPreferences(platform::Preferences{{}, false, false, true, 2});
    EXPECT_FALSE(Theme.preferences().HighContrast);  // cached until a change is reported
    headless->Handler()->ThemeChanged();
    EXPECT_TRUE(Theme.preferences().HighContrast);
  });
}

TEST_F(Modules, FoldersAreMadeWhereThePlatformKeepsThem) {
  if (base::os::kWindows) GTEST_SKIP() << "Windows keeps its folders in the shell's known folders, not under $HOME";
  App.reset();  // no folder overrides
  App.SetName("KivoTest");
  std::string home = base::filepath::Join({dir, "home"});
  std::string config = base::filepath::Join({dir, "config"});
  // Puts a variable back when the test ends, also when an ASSERT returns early. An empty old means
  // the variable was not set, which differs from set but empty, so it is removed again.
  struct restoreEnv {
    std::string name;
    std::optional<std::string> old;
    ~restoreEnv() {
      if (old) {
        (void)base::os::Setenv(name.c_str(), old->c_str());
      } else {
        (void)base::os::Unsetenv(name.c_str());
      }
    }
  };
  // The value is copied because a later Setenv may invalidate the pointer from getenv. The object
  // is built in place in the caller, so its destructor runs once, at the end of the test.
  auto saved = [](const char* name) {
    const char* v = getenv(name);
    return restoreEnv{name, v ? std::optional<std::string>(v) : std::nullopt};
  };
  // Must come before the Setenv calls, or the test's own folders would be saved as the old values.
  restoreEnv savedHome = saved("HOME"), savedConfig = saved("XDG_CONFIG_HOME");
  (void)base::os::Setenv("HOME", home.c_str());
  (void)base::os::Setenv("XDG_CONFIG_HOME", config.c_str());

  base::Result<std::string> userData = App.Path("userData");
  ASSERT_TRUE(userData.Ok());
  EXPECT_EQ(*userData, base::filepath::Join({config, "KivoTest"}));
  // Asking for userData is enough to have the folder on disk.
  EXPECT_TRUE(base::os::Stat(*userData)->IsDir());
  EXPECT_EQ(*App.Path("logs"), base::filepath::Join({config, "KivoTest", "logs"}));
  EXPECT_EQ(*App.Path("videos"), base::filepath::Join({home, "Videos"}));
  // A user folder such as videos is only named, not made, by the lookup.
  EXPECT_FALSE(base::os::Stat(base::filepath::Join({home, "Videos"})).Ok());
  App.SetPath("videos", "/films");
  EXPECT_EQ(*App.Path("videos"), "/films");
  base::Result<std::string> unknown = App.Path("nowhere");
  ASSERT_FALSE(unknown.Ok());
  EXPECT_EQ(unknown.Err().Text(), "kivo: unknown path \"nowhere\"");
}

TEST(Resources, FoundBesideTheProgramOrTheWorkingFolder) {
  if (base::os::kWindows) GTEST_SKIP() << "the expected folders are POSIX paths";
  EXPECT_EQ(resourcesDir("/opt/prog/bin/prog", "/work"), "/opt/prog/bin");
  EXPECT_EQ(resourcesDir("/x/App.app/Contents/MacOS/prog", "/work"), "/x/App.app/Contents/Resources");
  // The go-build folder is looked for above the program's own folder: here that is exe, its parent
  // b001, its grandparent go-build123, so the resources come from the working folder.
  EXPECT_EQ(resourcesDir("/tmp/go-build123/b001/exe/prog", "/work"), "/work/resources");
  EXPECT_EQ(resourcesDir("/tmp/go-build123/b001/prog", "/work"), "/work/resources");
  EXPECT_EQ(resourcesDir("/tmp/a/go-buildx/b/c/prog", "/work"), "/work/resources");  // grandparent
  // Here the program's folder is c, with b and a above it; go-buildx is one level too far, so the
  // program's own folder is the answer.
  EXPECT_EQ(resourcesDir("/tmp/go-buildx/a/b/c/prog", "/work"), "/tmp/go-buildx/a/b/c");
}

TEST_F(Modules, ServicesNeedTheRunningApplication) {
  // This style runs the test binary anew for each death statement instead of only forking, which
  // matters once other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // EXPECT_DEATH matches a regular expression, hence the escaped parentheses.
  const char* tail = " called before App.Run; call it once the application is ready \\(App.WhenReady\\)";
  EXPECT_DEATH((void)Shell.OpenExternal("https://example.test/"), std::string("kivo: Shell.OpenExternal") + tail);
  EXPECT_DEATH((void)Clipboard.Read({}), std::string("kivo: Clipboard.Read") + tail);
  EXPECT_DEATH((void)Clipboard.Flush(), std::string("kivo: Clipboard.Flush") + tail);
  EXPECT_DEATH((void)Dialog.Open({}), std::string("kivo: Dialog.Open") + tail);
  EXPECT_DEATH((void)App.ClearRecentDocuments(), std::string("kivo: App.ClearRecentDocuments") + tail);
}

TEST_F(Modules, LinksOpenThroughTheShellAndContentHearsTheResultOnTheMainThread) {
  auto content = std::make_shared<FakeContent>();
  std::vector<std::string> results;
  headless->SetOpenExternalError(std::nullopt);
  // RunApp returns only after the innermost callback calls Quit, so the locals captured by
  // reference outlive their use.
  ASSERT_TRUE(RunApp([&] {
                NewWindow({.Content = content});
                ASSERT_TRUE(Shell.OpenExternal("https://example.test/a").Ok());
                content->conn->OpenURL("https://example.test/b", [&](base::Status st) {
                  EXPECT_TRUE(isMainThread());
                  results.push_back(st.Ok() ? "ok" : st.Err().Text());
                  // Set only after the first answer, so that b succeeds and mailto:x fails.
                  headless->SetOpenExternalError(base::Error("no handler"));
                  content->conn->OpenURL("mailto:x", [&](base::Status st2) {
                    results.push_back(st2.Ok() ? "ok" : st2.Err().Text());
                    App.Quit();
                  });
                });
              }).Ok());
  EXPECT_EQ(results, (std::vector<std::string>{"ok", "no handler"}));
  // The refused mailto:x is not recorded.
  EXPECT_EQ(headless->OpenedExternally(),
            (std::vector<std::string>{"https://example.test/a", "https://example.test/b"}));
  // After the application finished, a call from another thread opens nothing and fails not.
  std::thread late([] { EXPECT_TRUE(Shell.OpenExternal("https://example.test/c").Ok()); });
  // Joined first, so the count below is read after the late call has returned.
  late.join();
  EXPECT_EQ(headless->OpenedExternally().size(), 2u);
}

// Run by the next test in a child process started with KIVO_DEV=1.
TEST(DevMarker, DISABLED_ChildReadsAndRemovesTheVariable) {
  EXPECT_EQ(getenv("KIVO_DEV"), nullptr);  // gone before the program's own code ran
  // The answer was remembered from startup, as the variable itself is gone by now.
  EXPECT_TRUE(devMode());
  // A production build overrides the remembered marker.
  SetBuildInfo(BuildInfo{.Production = "1"});
  EXPECT_FALSE(devMode());
}

TEST(DevMarker, TheVariableIsReadAtStartAndRemoved) {
  base::Result<std::string> self = base::os::Executable();
  ASSERT_TRUE(self.Ok());
  base::os::Command child;
  // The filter picks the one child test, which stays skipped in ordinary runs unless disabled
  // tests are asked for.
  child.Args = {*self, "--gtest_filter=DevMarker.DISABLED_ChildReadsAndRemovesTheVariable",
                "--gtest_also_run_disabled_tests"};
  child.Env = {"KIVO_DEV=1"};
  // No time-out of its own: a child that never ends is a hang, which the test runner reports.
  base::os::RunResult run = base::os::RunCombinedOutput(base::Background(), child, std::chrono::milliseconds(0));
  EXPECT_TRUE(run.Err.Ok()) << run.Output;
  // A filter that matches nothing also exits with success by default, so the summary line proves
  // that the child test ran.
  EXPECT_NE(run.Output.find("[  PASSED  ] 1 test."), std::string::npos) << run.Output;
}

}  // namespace
}  // namespace kivo
