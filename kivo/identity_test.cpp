/*
 * Checks which launch arguments count as URLs or files and in which order their events reach the
 * listeners. Cases that need scheme or extension lists set them with SetBuildInfo before they call
 * the filters, deliverArgs or RunApp. The fixture's dir holds the created files and serves as the
 * working directory for relative arguments.
 */
#include "kivo/identity.h"

#include <gtest/gtest.h>

#include "base/filepath.h"
#include "base/os/platform.h"
#include "kivo/test_fixture.h"

namespace kivo {
namespace {

using test::Framework;

class LaunchArguments : public Framework {
 protected:
  std::string file(const std::string& name) { return base::filepath::Join({dir, name}); }
};

TEST_F(LaunchArguments, NothingQualifiesWithEmptyLists) {
  ASSERT_TRUE(base::os::WriteFileAtomic(file("a.md"), "x").Ok());
  std::vector<std::string> args{"notes://x", file("a.md"), "https://example.test/"};
  // No SetBuildInfo has run, so this relies on both lists starting empty; the file exists and is
  // still left out.
  EXPECT_TRUE(urlArgs(args).empty());
  EXPECT_TRUE(fileArgs(args, dir).empty());
}

TEST_F(LaunchArguments, URLsOfHandledSchemesAndExistingFilesOfRegisteredTypes) {
  if (base::os::kWindows) GTEST_SKIP() << "the file URL below is made from a POSIX path";
  SetBuildInfo(BuildInfo{.URLSchemes = "other,notes", .FileExtensions = "md,txt"});
  ASSERT_TRUE(base::os::WriteFileAtomic(file("notes.MD"), "x").Ok());
  ASSERT_TRUE(base::os::MkdirAll(file("folder.md"), 0755).Ok());
  ASSERT_TRUE(base::os::WriteFileAtomic(file("c.txt"), "x").Ok());

  // Refused in turn: a colon at index 1 (twice), a leading digit, no colon, and a scheme that is
  // not in the list.
  EXPECT_EQ(urlArgs({"NOTES://item/1", "C:\\docs\\a.txt", "x:y", "1notes:z", "notes", "http://h/"}),
            (std::vector<std::string>{"NOTES://item/1"}));
  // The upper-case MD matches md; the folder, the missing file and the extension bak drop out. The
  // file URL yields an absolute path, so dir is not joined to it.
  EXPECT_EQ(fileArgs({"notes.MD", "folder.md", "missing.md", "c.txt.bak", "file://" + file("c.txt")},
                     dir),
            (std::vector<std::string>{file("notes.MD"), file("c.txt")}));
}

TEST_F(LaunchArguments, DeliveredOnceAfterReadyURLsFirst) {
  SetBuildInfo(BuildInfo{.URLSchemes = "notes", .FileExtensions = "notes"});
  // An argument that is both a URL of a handled scheme and an existing file of a registered
  // type is delivered twice, first as a URL.
  std::string both = "notes:x.notes";
  ASSERT_TRUE(base::os::WriteFileAtomic(file(both), "x").Ok());
  std::vector<std::string> log;
  App.OnOpenURL([&](std::string u) { log.push_back("url " + u); });
  App.OnOpenFile([&](std::string f) { log.push_back("file " + base::filepath::Base(f)); });
  SetArgs({"/bin/prog", "--kivo-opened-at-login", both});
  EXPECT_TRUE(OpenedAtLogin());
  // The colon is at index 5 and the text after the last dot is notes, so the argument passes both
  // filters.
  deliverArgs({both}, dir);
  EXPECT_EQ(log, (std::vector<std::string>{"url " + both, "file " + both}));
}

TEST_F(LaunchArguments, TheLoginItemArgumentIsTakenOnlyAfterTheProgramPath) {
  bool found;
  // Index 0 stands for the program path, so the argument stays and found must be false.
  EXPECT_EQ(takeLoginArg({"--kivo-opened-at-login", "a"}, &found),
            (std::vector<std::string>{"--kivo-opened-at-login", "a"}));
  EXPECT_FALSE(found);
  EXPECT_EQ(takeLoginArg({"prog", "a", "--kivo-opened-at-login", "b"}, &found),
            (std::vector<std::string>{"prog", "a", "b"}));
  EXPECT_TRUE(found);
  SetArgs({"prog", "x"});
  EXPECT_FALSE(OpenedAtLogin());
  EXPECT_EQ(Args(), (std::vector<std::string>{"prog", "x"}));
}

TEST_F(LaunchArguments, TheProcessArgumentsAreDeliveredAfterTheReadyCallbacks) {
  SetBuildInfo(BuildInfo{.URLSchemes = "notes"});
  SetArgs({"prog", "notes://one", "notes://two"});
  std::vector<std::string> log;
  App.OnOpenURL([&](std::string u) { log.push_back(u); });
  App.OnReady([&] { log.push_back("ready listener"); });
  ASSERT_TRUE(RunApp([&] {
                log.push_back("when ready");
                // Posted rather than called here, so that quitting waits until the loop runs it
                // after this callback has returned.
                loop().post([] { App.Quit(); });
              }).Ok());
  EXPECT_EQ(log, (std::vector<std::string>{"ready listener", "when ready", "notes://one", "notes://two"}));
}

}  // namespace
}  // namespace kivo
