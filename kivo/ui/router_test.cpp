/*
 * Checks the router without an engine, so each Push changes only the history and requests no
 * frame. The cases cover link resolution, path recognition and splitting, the history limit, and
 * the page levels carried from entry to entry.
 */
#include "kivo/ui/router.h"

#include <gtest/gtest.h>

namespace kivo::ui {
namespace {

TEST(RouterTest, ResolvesAgainstTheCurrentLocation) {
  Router r;
  r.Push("/docs/intro");
  struct tc {
    const char* to;
    const char* want;
  };
  for (auto c : std::vector<tc>{{"setup", "/docs/setup"},
                                {"../about?tab=2", "/about?tab=2"},
                                {"//host/x/./y/", "/x/y"},
                                {"?q=1", "/docs/intro?q=1"},
                                {"a//b/../c", "/docs/a/c"},
                                {"#frag", "/docs/intro"}}) {
    auto [loc, path, ok] = r.resolve(c.to);
    EXPECT_TRUE(ok) << c.to;
    EXPECT_EQ(loc, c.want) << c.to;
  }
  EXPECT_FALSE(std::get<2>(r.resolve("%zz")));
  size_t before = r.entries.size();
  r.Push("/docs/intro");
  EXPECT_EQ(r.entries.size(), before);
}

TEST(RouterTest, IsPath) {
  EXPECT_TRUE(isPath("/settings/models?tab=2"));
  EXPECT_TRUE(isPath("setup"));
  EXPECT_FALSE(isPath("https://example.com/x"));
  EXPECT_FALSE(isPath("//example.com/x"));
  EXPECT_FALSE(isPath("mailto:someone"));
  EXPECT_EQ(pathParts("/a/b/"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(pathParts("//").empty());
}

TEST(RouterTest, HistoryIsCappedAndForwardEntriesDropped) {
  Router r;
  for (int i = 0; i < 105; i++) r.Push("/p" + std::to_string(i));
  EXPECT_EQ(r.entries.size(), 100u);
  EXPECT_EQ(r.at, 99);
  // The seeded "/" and 105 pushes make 106 entries; the 100 kept leave 6 dropped.
  EXPECT_EQ(r.base, 6);
  EXPECT_EQ(r.entries.back()->loc, "/p104");

  Router b;
  b.Push("/a");
  b.Push("/b");
  b.Push("/c");
  b.at = 1;  // back to /a
  b.Push("/d");
  // Entries were "/", "/a", "/b", "/c"; pushing from index 1 cuts the last two before adding "/d".
  ASSERT_EQ(b.entries.size(), 3u);
  EXPECT_EQ(b.entries[2]->loc, "/d");
  EXPECT_EQ(b.at, 2);
}

TEST(RouterTest, SharedLevels) {
  routeEntry from;
  from.loc = "/docs/intro?x=1";
  from.pages = {10, 11, 12};
  from.layouts = {0, 1, 2};
  auto [pages, layouts] = shared(from, "/docs/setup");
  EXPECT_EQ(pages, (std::vector<uint64_t>{10, 11}));
  EXPECT_EQ(layouts, (std::vector<int64_t>{0, 1}));
  // The stored query is ignored in the comparison, so the paths are equal and all three levels
  // stay.
  auto [same, sameLayouts] = shared(from, "/docs/intro");
  EXPECT_EQ(same.size(), 3u);
  Router r;
  r.Push("/docs/intro");
  // Index 0 is the "/" seeded by the first Push. The levels are filled in by hand, as Push only
  // copies shared ones.
  r.entries[1]->pages = {1, 2, 3};
  r.entries[1]->layouts = {0, 1, 2};
  r.Push("setup");
  EXPECT_EQ(r.entries[2]->pages, (std::vector<uint64_t>{1, 2}));
}

}  // namespace
}  // namespace kivo::ui
