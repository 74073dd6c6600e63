/*
 * Tests feed resolution against a local file host that stands in for both the web site and its
 * releases API. Each test serves release lists at the exact addresses the resolver should ask for,
 * then compares the resolved address or the error text. Request counts show when the search stops,
 * or that no request was made at all.
 */
#include "kivo/internal/update/feed.h"

#include <gtest/gtest.h>

#include "kivo/internal/update/updater.h"
#include "testing/filehost/filehost.h"

namespace kivo::update {
namespace {

std::string Releases(const std::vector<std::string>& records) {
  std::string out = "[";
  for (size_t i = 0; i < records.size(); ++i) out += (i ? "," : "") + records[i];
  return out + "]";
}

// Leaves out "draft" and "prerelease", which then keep their default of false, and adds a field
// the decoder does not know.
std::string Published(std::string tag) { return R"({"tag_name":")" + tag + R"(","body":"ignored"})"; }

class FeedTest : public ::testing::Test {
 protected:
  // The feed address of `segment` on the host's site.
  std::string Feed(const std::string& segment) {
    return host_.URL("/owner/app/releases/download/" + segment + "/update.json");
  }
  std::string Page(int n) { return "/api/repos/owner/app/releases?per_page=100&page=" + std::to_string(n); }
  base::Result<std::string> Resolve(const std::string& feed) {
    return ResolveFeed(base::Background(), feed, fetcher(client_, "test"), hosts_);
  }

  testing_support::FileHost host_;
  base::http::Client client_;
  // Built from the host's addresses, so it must be declared after the host. The API sits under
  // "/api" to keep its paths apart from the site's.
  ReleaseHosts hosts_{host_.URL(), host_.URL("/api")};
};

TEST_F(FeedTest, AFeedWithoutPlaceholderIsFetchedAsItIs) {
  const std::string feed = "https://updates.example.com/update-windows-amd64.json";
  EXPECT_EQ(*Resolve(feed), feed);
  EXPECT_EQ(host_.RequestCount(), 0u);
}

TEST_F(FeedTest, PicksTheFirstPublishedReleaseWithThePrefix) {
  // "desktop-1.0" lacks the prefix, v2.0 is a draft and v1.95 a prerelease, so v1.9 is the first
  // that counts.
  host_.Serve(Page(1), Releases({Published("desktop-1.0"), R"({"tag_name":"v2.0","draft":true})",
                                 R"({"tag_name":"v1.95","prerelease":true})", Published("v1.9"), Published("v1.8")}));
  base::Result<std::string> resolved = Resolve(Feed("v{version}"));
  ASSERT_TRUE(resolved.Ok()) << resolved.Err().Text();
  EXPECT_EQ(*resolved, Feed("v1.9"));
  ASSERT_EQ(host_.Requests().size(), 1u);
  EXPECT_EQ(host_.Requests()[0].headers["user-agent"], "test");
  // An empty prefix takes the first published release, whatever its tag.
  EXPECT_EQ(*Resolve(Feed("{version}")), Feed("desktop-1.0"));
}

TEST_F(FeedTest, PrefixesAreDecodedForMatchingAndEncodedAgain) {
  // "app w1" shares "app " with the wanted prefix but not the "v" after the encoded space.
  host_.Serve(Page(1), Releases({Published("app w1"), Published("app v2")}));
  EXPECT_EQ(*Resolve(Feed("app%20v{version}")), Feed("app%20v2"));
  base::Result<std::string> bad = Resolve(Feed("%zz{version}"));
  ASSERT_FALSE(bad.Ok());
  EXPECT_EQ(bad.Err().Text(), Feed("%zz{version}") + " is not a feed of GitHub releases: invalid URL escape \"%zz\"");
}

TEST_F(FeedTest, OnlyReleaseDownloadsAreTaggedFeeds) {
  // In turn: "latest" stands where "download" must be, the file name is missing, text follows the
  // placeholder within its segment, and the site is another one.
  const std::string not_feeds[] = {
      host_.URL("/owner/app/releases/latest/download/{version}/update.json"),
      host_.URL("/owner/app/releases/download/{version}"),
      host_.URL("/owner/app/releases/download/{version}x/update.json"),
      "https://elsewhere.example/owner/app/releases/download/{version}/update.json",
  };
  for (const std::string& feed : not_feeds) {
    base::Result<std::string> r = Resolve(feed);
    ASSERT_FALSE(r.Ok()) << feed;
    EXPECT_EQ(r.Err().Text(), feed + " is not a feed of GitHub releases");
  }
  EXPECT_EQ(host_.RequestCount(), 0u);
}

TEST_F(FeedTest, FullPagesLeadToTheNextPage) {
  std::vector<std::string> hundred(100, Published("other-1"));
  host_.Serve(Page(1), Releases(hundred));
  host_.Serve(Page(2), Releases({Published("v3")}));
  EXPECT_EQ(*Resolve(Feed("v{version}")), Feed("v3"));
  EXPECT_EQ(host_.RequestCount(), 2u);

  // 99 releases end the search.
  std::vector<std::string> ninety_nine(99, Published("other-1"));
  // Page 2 still offers a matching v3, so finding nothing proves that the short first page ended
  // the search. One request brings the count to 3.
  host_.Serve(Page(1), Releases(ninety_nine));
  base::Result<std::string> none = Resolve(Feed("v{version}"));
  ASSERT_FALSE(none.Ok());
  EXPECT_TRUE(none.Err().Is(ErrNoRelease));
  EXPECT_EQ(none.Err().Text(), "no release is published in owner/app tagged v");
  EXPECT_EQ(host_.RequestCount(), 3u);

  // At most ten pages are read.
  for (int page = 1; page <= 11; ++page) host_.Serve(Page(page), Releases(hundred));
  EXPECT_TRUE(Resolve(Feed("v{version}")).Err().Is(ErrNoRelease));
  // Ten more requests make 13; page 11 is served but never asked for.
  EXPECT_EQ(host_.RequestCount(), 13u);
}

TEST_F(FeedTest, ReleaseListFailures) {
  base::Result<std::string> missing = Resolve(Feed("v{version}"));
  ASSERT_FALSE(missing.Ok());
  EXPECT_EQ(missing.Err().Text(), "GET " + host_.URL(Page(1)) + ": 404 Not Found");

  // Valid JSON of the wrong shape, an object where a list is expected, must be an error and not an
  // empty list of releases.
  host_.Serve(Page(1), R"({"message":"rate limited"})");
  base::Result<std::string> odd = Resolve(Feed("v{version}"));
  ASSERT_FALSE(odd.Ok());
  EXPECT_TRUE(odd.Err().Text().starts_with("reading the releases of " + host_.URL(Page(1)) + ": json: cannot unmarshal"))
      << odd.Err().Text();
}

}  // namespace
}  // namespace kivo::update
