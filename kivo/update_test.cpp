// The updater module with the application: whether this installation can update itself, the
// check of the built-in feed and the install into the executable's folder, the removal of an
// earlier update's backups when Run starts, and the relaunch when the application finishes.
#include "kivo/update.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "base/filepath.h"
#include "base/http.h"
#include "base/os/env.h"
#include "base/os/files.h"
#include "base/os/process.h"
#include "base/strings.h"
#include "base/url.h"
#include "kivo/test_fixture.h"
#include "testing/archive/archive_writer.h"
#include "testing/filehost/filehost.h"
#include "testing/signer/signer.h"
#include "testing/temp_dir.h"
#include "testing/webhost/webhost.h"

namespace kivo {
namespace {

namespace os = base::os;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Where the relaunched test program reports how it was started, and the working folder the
// program that relaunches it records as its own.
constexpr const char* kReportVariable = "KIVO_TEST_RELAUNCHED";
constexpr const char* kStartVariable = "KIVO_TEST_START";

class UpdaterModuleTest : public test::Framework {
 protected:
  void SetUp() override {
    Framework::SetUp();
    (void)os::Unsetenv("APPIMAGE");
    ASSERT_TRUE(os::MkdirAll(app_, 0755).Ok());
    Write("program", "old program");
    Write("readme", "old readme");
    internal::SetStartPaths(tmp_.Path(), base::filepath::Join({app_, "program"}));
  }
  void TearDown() override {
    (void)os::Unsetenv("APPIMAGE");
    Framework::TearDown();
  }

  void Write(const std::string& name, std::string_view data) {
    ASSERT_TRUE(os::WriteFileAtomic(base::filepath::Join({app_, name}), data, 0644).Ok());
  }
  std::string Read(const std::string& name) {
    base::Result<std::string> r = os::ReadFile(base::filepath::Join({app_, name}));
    return r.Ok() ? *r : "<" + r.Err().Text() + ">";
  }
  std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    base::Result<std::vector<os::DirEntry>> entries = os::ReadDir(dir);
    if (entries.Ok()) {
      for (const os::DirEntry& e : *entries) names.push_back(e.Name);
    }
    return names;
  }

  // The build's values with the loopback feed and the test's key.
  void Build(std::string production, bool feed = true, bool key = true) {
    SetBuildInfo(BuildInfo{.Name = "Probe",
                           .Version = "1.0.0",
                           .Identifier = "app.kivo.probe",
                           .Production = std::move(production),
                           .UpdateFeed = feed ? host_.URL("/feed.json") : "",
                           .UpdatePublicKey = key ? signer_.PublicKeyText() : ""});
  }

  // The feed offers `version` with a full archive of `entries`.
  int64_t Offer(const std::string& version, const std::vector<testing_support::ArchiveEntry>& entries) {
    const std::string path = tmp_.Join("archive.tar.gz");
    EXPECT_TRUE(testing_support::WriteArchive(path, entries).Ok());
    const std::string bytes = os::ReadFile(path).ValueOr("");
    (void)os::Remove(path);
    host_.Serve("/app.tar.gz", bytes);
    host_.Serve("/feed.json", "{\"version\": \"" + version +
                                  "\", \"notes\": \"Faster replies.\", \"date\": \"2026-03-01T10:00:00Z\", "
                                  "\"url\": \"" + host_.URL("/app.tar.gz") + "\", \"size\": " +
                                  std::to_string(bytes.size()) + ", \"signature\": \"" + signer_.SignFile(bytes) +
                                  "\"}");
    return static_cast<int64_t>(bytes.size());
  }

  testing_support::TempDir tmp_;
  std::string app_ = tmp_.Join("app");
  testing_support::FileHost host_;
  testing_support::Signer signer_;
};

TEST_F(UpdaterModuleTest, OnlyAnInstalledProductionBuildWithFeedAndKeyUpdatesItself) {
  struct Case {
    const char* name;
    const char* production;
    const char* kivoEnv;  // null: unset
    bool feed, key, appImage;
    bool want;
  };
  const Case cases[] = {
      {"development run", "", nullptr, true, true, false, false},
      {"production build", "1", nullptr, true, true, false, true},
      {"production environment", "", "production", true, true, false, true},
      {"no feed built in", "1", nullptr, false, true, false, false},
      {"no key built in", "1", nullptr, true, false, false, false},
      {"AppImage", "1", nullptr, true, true, true, false},
  };
  for (const Case& c : cases) {
    Build(c.production, c.feed, c.key);
    if (c.kivoEnv) {
      ASSERT_TRUE(os::Setenv("KIVO_ENV", c.kivoEnv).Ok());
    } else {
      (void)os::Unsetenv("KIVO_ENV");
    }
    if (c.appImage) {
      ASSERT_TRUE(os::Setenv("APPIMAGE", "/tmp/Probe.AppImage").Ok());
    } else {
      (void)os::Unsetenv("APPIMAGE");
    }
    EXPECT_EQ(Updater.Enabled(), c.want) << c.name;
    if (!c.want) {
      base::Result<std::optional<Update>> checked = Updater.Check(base::Background());
      ASSERT_FALSE(checked.Ok()) << c.name;
      EXPECT_EQ(checked.Err().Text(), "kivo: updates are not enabled for this build") << c.name;
    }
  }
  (void)os::Unsetenv("KIVO_ENV");
  Build("1");
  internal::SetStartPaths(tmp_.Path(), "");
  EXPECT_FALSE(Updater.Enabled()) << "the executable is unknown";
  EXPECT_EQ(host_.RequestCount(), 0u);
  // The folder made to see whether the application's parent can be written is gone again.
  EXPECT_THAT(Names(tmp_.Path()), ElementsAre("app"));
}

TEST_F(UpdaterModuleTest, ChecksTheBuiltInFeedAndInstallsIntoTheExecutablesFolder) {
  Build("1");
  Offer("1.0.0", {testing_support::FileEntry("program", "same program")});
  base::Result<std::optional<Update>> same = Updater.Check(base::Background());
  ASSERT_TRUE(same.Ok()) << same.Err().Text();
  EXPECT_FALSE(same->has_value());
  EXPECT_EQ(host_.Requests().back().headers["user-agent"], "Kivo/0.5.1 KivoTest/1.0.0");

  const int64_t size = Offer("1.1.0", {testing_support::FileEntry("program", "new program", 0755),
                                       testing_support::FileEntry("readme", "new readme")});
  base::Result<std::optional<Update>> found = Updater.Check(base::Background());
  ASSERT_TRUE(found.Ok()) << found.Err().Text();
  ASSERT_TRUE(found->has_value());
  const Update& u = **found;
  EXPECT_EQ(u.Version, "1.1.0");
  EXPECT_EQ(u.Notes, "Faster replies.");
  EXPECT_EQ(u.Date, *base::Time::ParseRFC3339("2026-03-01T10:00:00Z"));

  // An AppImage cannot be replaced: that error comes as it is, and nothing is fetched.
  const size_t requests = host_.RequestCount();
  ASSERT_TRUE(os::Setenv("APPIMAGE", "/tmp/Probe.AppImage").Ok());
  EXPECT_EQ(u.Install(base::Background(), nullptr).Err().Text(), "kivo: AppImages cannot update themselves");
  EXPECT_EQ(host_.RequestCount(), requests);
  ASSERT_TRUE(os::Unsetenv("APPIMAGE").Ok());

  int64_t done = 0, total = 0;
  base::Status installed = u.Install(base::Background(), [&](int64_t d, int64_t t) {
    done = d;
    total = t;
  });
  ASSERT_TRUE(installed.Ok()) << installed.Err().Text();
  EXPECT_EQ(Read("program"), "new program");
  EXPECT_EQ(Read("readme"), "new readme");
  EXPECT_EQ(done, size);
  EXPECT_EQ(total, size);
  EXPECT_THAT(Names(app_), UnorderedElementsAre("program", "readme"));
  EXPECT_THAT(Names(tmp_.Path()), ElementsAre("app"));

  // A tampered archive fails in the updater's words and leaves the installed files alone.
  Offer("1.2.0", {testing_support::FileEntry("program", "tampered program")});
  host_.Serve("/app.tar.gz", "not the archive that was signed");
  base::Result<std::optional<Update>> tampered = Updater.Check(base::Background());
  ASSERT_TRUE(tampered.Ok() && tampered->has_value());
  base::Status refused = (*tampered)->Install(base::Background(), nullptr);
  ASSERT_FALSE(refused.Ok());
  EXPECT_THAT(refused.Err().Text(), ::testing::StartsWith("kivo: installing the update: "));
  EXPECT_EQ(Read("program"), "new program");
  EXPECT_THAT(Names(tmp_.Path()), ElementsAre("app"));
}

TEST_F(UpdaterModuleTest, TheBackupsOfAnEarlierUpdateGoWhenRunStarts) {
  Write(".program.old-4242", "the program before the last update");
  ASSERT_TRUE(os::MkdirAll(base::filepath::Join({app_, ".lib.old-4242", "inner"}), 0755).Ok());
  Write(".settings", "not a backup");
  // A backup with this process's id belongs to a swap this process may be making.
  const std::string own = ".readme.old-" + std::to_string(os::Getpid());
  Write(own, "backup of a swap in progress");
  RunAndQuit([] {});
  EXPECT_THAT(Names(app_), UnorderedElementsAre(".settings", own, "program", "readme"));
}

// The relaunch is seen across three runs of this test program: the test starts a program that
// runs the application and asks for a relaunch as it quits; the program started again reports
// how it was started, waits until the first has exited, and then reports that it still runs.
TEST_F(UpdaterModuleTest, ARelaunchStartsTheProgramAgainWithItsArgumentsAndOutlivesIt) {
  testing_support::WebHost reports;
  std::mutex mu;
  std::condition_variable cv;
  std::optional<testing_support::WebHost::Seen> report;
  bool first_exited = false, alive = false;
  reports.Handle("/relaunched", [&](const testing_support::WebHost::Seen& seen) {
    std::unique_lock<std::mutex> lock(mu);
    report = seen;
    cv.notify_all();
    cv.wait(lock, [&] { return first_exited; });
    return testing_support::WebHost::Reply{.body = "ok"};
  });
  reports.Handle("/alive", [&](const testing_support::WebHost::Seen&) {
    std::lock_guard<std::mutex> lock(mu);
    alive = true;
    cv.notify_all();
    return testing_support::WebHost::Reply{.body = "ok"};
  });

  base::Result<std::string> self = os::Executable();
  ASSERT_TRUE(self.Ok()) << self.Err().Text();
  // A folder that outlives the test: Windows cannot remove the working folder of a program that
  // still runs, and the relaunched one may not have ended yet.
  const std::string start = os::TempDir();
  os::Command first;
  first.Args = {*self, "--gtest_filter=RelaunchingProgram.AsksForARelaunchAsItQuits"};
  first.Env = {std::string(kReportVariable) + "=" + reports.URL(), std::string(kStartVariable) + "=" + start};
  base::Result<os::Process> started = os::Process::Start(first);
  ASSERT_TRUE(started.Ok()) << started.Err().Text();
  base::Status exited = started->Wait();
  EXPECT_TRUE(exited.Ok()) << exited.Err().Text();
  std::unique_lock<std::mutex> lock(mu);
  first_exited = true;
  cv.notify_all();
  cv.wait(lock, [&] { return alive; });

  ASSERT_TRUE(report.has_value());
  const auto param = [&](const std::string& name) {
    auto it = report->params.find(name);
    return it == report->params.end() ? std::string("<none>") : it->second;
  };
  // The login-item argument is not passed on: the new run was not started at login.
  EXPECT_EQ(param("args"), "--gtest_filter=Relaunched.ReportsHowItStarted\ntwo words");
  EXPECT_EQ(param("cwd"), start);
}

TEST_F(UpdaterModuleTest, ADevelopmentRunEndsWithCode75ForItsRunnerInsteadOfRelaunching) {
  base::Result<std::string> self = os::Executable();
  ASSERT_TRUE(self.Ok()) << self.Err().Text();
  os::Command first;
  first.Args = {*self, "--gtest_filter=RelaunchingProgram.AsksForARelaunchAsItQuits"};
  first.Env = {"KIVO_DEV=1", std::string(kStartVariable) + "=" + os::TempDir()};
  base::Result<os::Process> started = os::Process::Start(first);
  ASSERT_TRUE(started.Ok()) << started.Err().Text();
  base::Status exited = started->Wait();
  ASSERT_FALSE(exited.Ok());
  ASSERT_NE(exited.Err().As<os::ExitStatus>(), nullptr) << exited.Err().Text();
  EXPECT_EQ(exited.Err().As<os::ExitStatus>()->Code, 75);
}

// The first run of the tests above: the application relaunches this program when it quits.
class RelaunchingProgram : public test::Framework {};

TEST_F(RelaunchingProgram, AsksForARelaunchAsItQuits) {
  const char* start = std::getenv(kStartVariable);
  if (!start || !*start) GTEST_SKIP() << "runs when a relaunch test starts this program";
  base::Result<std::string> self = os::Executable();
  ASSERT_TRUE(self.Ok()) << self.Err().Text();
  internal::SetStartPaths(start, *self);
  SetArgs({*self, "--gtest_filter=Relaunched.ReportsHowItStarted", "two words", "--kivo-opened-at-login"});
  base::Status ran = RunApp([] {
    App.Relaunch();
    App.Quit();
  });
  SetArgs({});
  EXPECT_TRUE(ran.Ok()) << ran.Err().Text();
}

// The run the relaunch started: it tells the test how it was started, and that it still runs
// once the run that started it has exited.
TEST(Relaunched, ReportsHowItStarted) {
  const char* url = std::getenv(kReportVariable);
  if (!url || !*url || std::getenv(kStartVariable) == nullptr) {
    GTEST_SKIP() << "runs when a relaunch test starts this program again";
  }
  std::vector<std::string> argv = ::testing::internal::GetArgvs();
  std::vector<std::string> args(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
  const std::string query = base::url::EncodeQuery(
      {{"args", base::strings::Join(args, "\n")}, {"cwd", os::Getwd().ValueOr("<unknown>")}});
  base::http::Client client;
  for (const std::string& address : {std::string(url) + "/relaunched?" + query, std::string(url) + "/alive"}) {
    base::Result<base::http::Response> r = client.Get(base::Background(), address);
    ASSERT_TRUE(r.Ok()) << r.Err().Text();
    r->Close();
  }
}

}  // namespace
}  // namespace kivo
