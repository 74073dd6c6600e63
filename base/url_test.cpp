#include "base/url.h"

#include <gtest/gtest.h>

namespace base::url {
namespace {

TEST(URLTest, ParseAndWriteBack) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"HTTP://Example.com/a%20b?q=1#frag", "http://Example.com/a%20b?q=1#frag"},
      {"https://example.com", "https://example.com"},
      {"https://example.com/a b", "https://example.com/a%20b"},
      {"https://example.com/a%2fb", "https://example.com/a%2fb"},
      {"https://example.com/?", "https://example.com/?"},
      {"https://[::1]:8080/x", "https://[::1]:8080/x"},
      {"https://user:p%40ss@example.com/", "https://user:p%40ss@example.com/"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"/relative/path", "/relative/path"},
      {"https://example.com/#a%20b", "https://example.com/#a%20b"},
      {"https://example.com/ü", "https://example.com/%C3%BC"},
  };
  for (const Case& c : cases) {
    auto u = Parse(c.in);
    ASSERT_TRUE(u.Ok()) << c.in << ": " << u.Err().Text();
    EXPECT_EQ(u->String(), c.out) << c.in;
  }
  for (const char* bad : {"http://example.com/%zz", "http://exa mple.com/", "http://[::1/",
                          "http://example.com:port/", ":nope", "http://a\x01b/", "1http:x"}) {
    EXPECT_FALSE(Parse(bad).Ok()) << bad;
  }
  EXPECT_EQ(Parse("http://h/%zz#x").Err().Text(), "parse \"http://h/%zz\": invalid URL escape \"%zz\"");
}

TEST(URLTest, HostnameAndPort) {
  auto u = Parse("http://[2001:db8::1]:8443/x");
  ASSERT_TRUE(u.Ok());
  EXPECT_EQ(u->Hostname(), "2001:db8::1");
  EXPECT_EQ(u->Port(), "8443");
  auto v = Parse("https://Example.com./");
  ASSERT_TRUE(v.Ok());
  EXPECT_EQ(v->Hostname(), "Example.com.");
  EXPECT_EQ(v->Port(), "");
}

TEST(URLTest, ResolveReference) {
  auto base = Parse("https://news.example/world/today/story.html?x=1#top");
  ASSERT_TRUE(base.Ok());
  struct Case {
    const char* ref;
    const char* out;
  };
  const Case cases[] = {
      {"other.html", "https://news.example/world/today/other.html"},
      {"../sports/", "https://news.example/world/sports/"},
      {"../../../../up", "https://news.example/up"},
      {"/root?a=b", "https://news.example/root?a=b"},
      {"//cdn.example/x", "https://cdn.example/x"},
      {"?y=2", "https://news.example/world/today/story.html?y=2"},
      {"#part", "https://news.example/world/today/story.html?x=1#part"},
      {"", "https://news.example/world/today/story.html?x=1#top"},
      {"./", "https://news.example/world/today/"},
      {"http://other.example", "http://other.example"},
      {"a/./b/../c", "https://news.example/world/today/a/c"},
  };
  for (const Case& c : cases) {
    auto ref = Parse(c.ref);
    ASSERT_TRUE(ref.Ok()) << c.ref;
    EXPECT_EQ(base->ResolveReference(*ref).String(), c.out) << c.ref;
  }
}

TEST(URLTest, QueryEncoding) {
  EXPECT_EQ(QueryEscape("a b&c=d/é"), "a+b%26c%3Dd%2F%C3%A9");
  EXPECT_EQ(EncodeQuery({{"q", "x y"}, {"format", "json"}, {"categories", "news"}}),
            "categories=news&format=json&q=x+y");
}

TEST(URLTest, PathSegments) {
  // Unlike a query, a segment keeps "+", "=", "&" and "@" but escapes the separators.
  EXPECT_EQ(PathEscape("app v1+2=x&y@z:$/;,?#%é~"), "app%20v1+2=x&y@z:$%2F%3B%2C%3F%23%25%C3%A9~");
  struct Case {
    const char* in;
    const char* out;  // nullptr: an error
    const char* err;
  };
  const Case cases[] = {
      {"app%20v%2F1+x", "app v/1+x", nullptr},
      {"%c3%A9", "é", nullptr},
      {"%zz", nullptr, "invalid URL escape \"%zz\""},
      {"v%2", nullptr, "invalid URL escape \"%2\""},
      {"ok%", nullptr, "invalid URL escape \"%\""},
  };
  for (const Case& c : cases) {
    Result<std::string> got = PathUnescape(c.in);
    if (c.out) {
      ASSERT_TRUE(got.Ok()) << c.in << ": " << got.Err().Text();
      EXPECT_EQ(*got, c.out) << c.in;
    } else {
      ASSERT_FALSE(got.Ok()) << c.in;
      EXPECT_EQ(got.Err().Text(), c.err) << c.in;
    }
  }
}

}  // namespace
}  // namespace base::url
