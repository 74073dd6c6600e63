/*
 * Runs runtime discovery against real folders in a temporary directory and a registry held in
 * memory. A discovery test builds version-named folders with runtime(), stores their paths in
 * values_ under a machine-or-user flag and a channel key, and hands registry() to find() in place
 * of the system's reads. The reader looks into values_ at the time of the call, so a test can
 * change an entry and search again. Parsing and comparing versions is tested apart, without
 * folders.
 */
#include "kivo/internal/webview2/discovery.h"

#include <map>
#include <tuple>

#include <gtest/gtest.h>

#include "base/filepath.h"
#include "base/os/files.h"

namespace kivo::webview2 {
namespace {

// The fake registry looks these up as exact map keys, so they must match the search's own
// spelling; a key that differs would just read as a missing value.
constexpr const char* kStable = "SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const char* kBeta = "SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";
constexpr const char* kDev = "SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}";

// gtest makes a new fixture for each test, so every test starts with its own root folder and an
// empty registry.
class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = base::os::MkdirTemp(TEST_BINARY_DIR, "webview2-discovery-");
    // A fatal failure here skips the test body and keeps the failed result from being dereferenced
    // below.
    ASSERT_TRUE(dir.Ok());
    root_ = *dir;
  }
  void TearDown() override { (void)base::os::RemoveAll(root_); }

  // A runtime folder named by its version; `withLibrary` false leaves the client library out.
  std::string runtime(const std::string& parent, const std::string& version, bool withExe = true,
                      bool withLibrary = true) {
    std::string folder = base::filepath::Join({root_, parent, version});
    // The library's folder is made even without the library, so that an incomplete runtime lacks
    // just the file.
    std::string lib = base::filepath::Join({folder, "EBWebView", "x64"});
    EXPECT_TRUE(base::os::MkdirAll(lib, 0755).Ok());
    if (withExe) {
      EXPECT_TRUE(base::os::WriteFileAtomic(base::filepath::Join({folder, "msedgewebview2.exe"}), "x").Ok());
    }
    if (withLibrary) {
      EXPECT_TRUE(base::os::WriteFileAtomic(base::filepath::Join({lib, "EmbeddedBrowserWebView.dll"}), "x").Ok());
    }
    return folder;
  }

  // An unknown key gives "", which is also what regString returns for a missing value. The lambda
  // keeps `this`, so it must not outlive the fixture.
  RegReader registry() {
    return [this](bool machine, std::string_view key, std::string_view value) -> std::string {
      EXPECT_EQ(value, "EBWebView");
      auto it = values_.find({machine, std::string(key)});
      return it == values_.end() ? "" : it->second;
    };
  }

  std::string root_;
  // The flag is true for the local machine and false for the current user.
  std::map<std::tuple<bool, std::string>, std::string> values_;
};

TEST_F(DiscoveryTest, OverrideWinsOrFailsWithoutRegistryFallback) {
  std::string good = runtime("a", "120.0.1.0");
  values_[{true, kStable}] = runtime("b", "121.0.0.0");

  auto found = find(good, registry());
  ASSERT_TRUE(found.Ok()) << found.Err().Text();
  EXPECT_EQ(found->Folder, good);
  EXPECT_TRUE(found->FromOverride);
  EXPECT_EQ(ClientDLL(good), base::filepath::Join({good, "EBWebView", "x64", "EmbeddedBrowserWebView.dll"}));

  std::string noExe = runtime("c", "120.0.1.0", /*withExe=*/false);
  auto bad = find(noExe, registry());
  ASSERT_FALSE(bad.Ok());
  EXPECT_EQ(bad.Err().Text(), "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=" + noExe +
                                  " holds no WebView2 Runtime: no msedgewebview2.exe, or no "
                                  "EBWebView\\x64\\EmbeddedBrowserWebView.dll");
}

TEST_F(DiscoveryTest, NewerVersionWinsWithinChannelLocalMachineOnTies) {
  std::string machine = runtime("m", "120.0.9.0");
  std::string user = runtime("u", "121.0.1.0");
  values_[{true, kStable}] = machine;
  values_[{false, kStable}] = user;
  auto found = find("", registry());
  ASSERT_TRUE(found.Ok());
  EXPECT_EQ(found->Folder, user);
  EXPECT_FALSE(found->FromOverride);

  values_[{false, kStable}] = runtime("u2", "120.0.9");  // equal: a missing part counts as 0
  found = find("", registry());
  ASSERT_TRUE(found.Ok());
  EXPECT_EQ(found->Folder, machine);
}

TEST_F(DiscoveryTest, ChannelOrderGoesBeforeVersionAndIncompleteIsSkipped) {
  // The newest stable version is skipped for its missing library; then beta 110 beats dev 140
  // because the channel is compared before the version.
  values_[{true, kStable}] = runtime("s", "130.0.0.0", true, /*withLibrary=*/false);
  std::string beta = runtime("b", "110.0.0.0");
  values_[{false, kBeta}] = beta;
  values_[{true, kDev}] = runtime("d", "140.0.0.0");
  auto found = find("", registry());
  ASSERT_TRUE(found.Ok());
  EXPECT_EQ(found->Folder, beta);
}

TEST_F(DiscoveryTest, FailuresNameTheFirstIncompleteLocationOrTheDownloadPage) {
  auto none = find("", registry());
  ASSERT_FALSE(none.Ok());
  EXPECT_EQ(none.Err().Text(),
            "the Microsoft Edge WebView2 Runtime is not installed; get it from " +
                std::string(kRuntimeDownloadPage));

  // Two locations are incomplete: dev lacks the library and the stable folder does not exist.
  // Stable comes first in channel order, so the message names it although dev was registered
  // first.
  std::string dev = runtime("d", "120.0.0.0", true, /*withLibrary=*/false);
  values_[{false, kDev}] = dev;
  std::string gone = base::filepath::Join({root_, "gone", "1.0"});
  values_[{false, kStable}] = gone;  // met first
  auto bad = find("", registry());
  ASSERT_FALSE(bad.Ok());
  EXPECT_EQ(bad.Err().Text(), "the WebView2 Runtime registered at " + gone +
                                  " is missing or incomplete; reinstall it from " +
                                  std::string(kRuntimeDownloadPage));
}

TEST(VersionTest, ParseAndCompare) {
  EXPECT_EQ(parseVersion("120.0.2210.91"), (std::vector<uint64_t>{120, 0, 2210, 91}));
  // One bad part rejects the whole string, and an empty vector is the sign of that.
  for (const char* bad : {"", "120..1", "120.0.x", "v120", "1.2.", "-1.0"}) {
    EXPECT_TRUE(parseVersion(bad).empty()) << bad;
  }
  // `want` is the sign of a compared with b. The pair 120.0.9 and 120.0.10 shows that parts
  // compare as numbers; as text, "9" would sort after "10".
  struct Case {
    const char *a, *b;
    int want;
  } cases[] = {
      {"120.0.2210", "120.0.2210.0", 0},
      {"121.0.1.0", "120.0.9.0", 1},
      {"120.0.9", "120.0.10", -1},
      {"junk", "0.0.0.0", 0},  // unparsable counts as all zeros
      {"junk", "0.0.0.1", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareVersions(parseVersion(c.a), parseVersion(c.b)), c.want) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace kivo::webview2
