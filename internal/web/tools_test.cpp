/*
 * Checks the web tools offered to a model, from their published definitions to the JSON text and
 * sources that a call returns. The early tests call the definition, argument-decoding and
 * source-merging functions directly and need no network. The ExecuteTest cases send whole tool
 * calls through a Client whose search engine and pages are both played by one local WebHost, so a
 * test sets a reply first, then executes, then inspects the result or the requests the host saw.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/web/client.h"
#include "testing/webhost/webhost.h"

namespace murlo::web {
namespace {

using domain::WebSource;
using testing_support::WebHost;

// The tools are checked by position, so swapping web_search and web_fetch fails here. The schema
// is compared as marshalled text, which makes key order, descriptions and the
// "additionalProperties":false mark part of the contract.
TEST(ToolsTest, Definitions) {
  auto tools = Tools();
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0].Type, "function");
  EXPECT_EQ(tools[0].Function.Name, "web_search");
  EXPECT_EQ(tools[1].Function.Name, "web_fetch");
  EXPECT_EQ(*tools[1].Function.Parameters.Marshal(),
            R"({"additionalProperties":false,"properties":{"url":{"description":"The complete HTTP or HTTPS page address","type":"string"}},"required":["url"],"type":"object"})");
  const auto& search = tools[0].Function.Parameters;
  EXPECT_EQ(*search.Find("properties")->Find("category")->Find("enum")->Marshal(), R"(["general","news"])");
  EXPECT_EQ(*search.Find("properties")->Find("time_range")->Find("enum")->Marshal(),
            R"(["day","week","month","year"])");
}

// A stand-alone argument type with a single known key, so the decoder can be tested apart from any
// tool. The table is built on the first call and shared afterwards, which is why a reference to it
// can be returned.
struct fetchArgs {
  std::string URL;
  static const base::json::Table<fetchArgs>& JSONFields() {
    static const auto table = base::json::Table<fetchArgs>("web.fetchArgs").Field("url", &fetchArgs::URL);
    return table;
  }
};

TEST(DecodeArgumentsTest, Strict) {
  struct Case {
    std::string arguments;
    const char* error;  // nullptr: decoded
  };
  // Blank input, JSON null and oversized input share one message. The long case is well-formed
  // JSON of 16,410 characters (8 before the letters, 16,400 letters, 2 after), so it is its length
  // that gets it refused. Unknown keys and cut-off JSON carry the parser's own message behind a
  // prefix, and a second object after the first has a message of its own.
  const Case cases[] = {
      {R"( {"url":"https://a.example"} )", nullptr},
      {"", "tool arguments must be a JSON object"},
      {"  ", "tool arguments must be a JSON object"},
      {" null ", "tool arguments must be a JSON object"},
      {"{\"url\":\"" + std::string(16400, 'a') + "\"}", "tool arguments must be a JSON object"},
      {R"({"url":"x","extra":1})", "invalid tool arguments: json: unknown field \"extra\""},
      {R"({"url":)", "invalid tool arguments: unexpected end of JSON input"},
      {R"({"url":"a"} {"url":"b"})", "tool arguments must contain one JSON object"},
  };
  for (const Case& c : cases) {
    fetchArgs args;
    base::Status st = decodeArguments(c.arguments, args);
    if (c.error == nullptr) {
      EXPECT_TRUE(st.Ok()) << c.arguments << ": " << st.Err().Text();
      EXPECT_EQ(args.URL, "https://a.example");
    } else {
      ASSERT_FALSE(st.Ok()) << c.arguments;
      // The input is cut to 40 characters in the failure output because one case is over 16,000
      // long.
      EXPECT_EQ(st.Err().Text(), c.error) << c.arguments.substr(0, 40);
    }
  }
  fetchArgs args;
  // Just the start of the message is compared, so the parser may word the rest, such as the target
  // type, as it likes.
  EXPECT_THAT(decodeArguments(R"({"url":5})", args).Err().Text(), testing::StartsWith("invalid tool arguments: json: cannot unmarshal number"));
}

TEST(MergeSourcesTest, ReplacesAppendsAndKeepsReadCopies) {
  auto src = [](std::string url, bool read, std::string title = "t") {
    WebSource s;
    s.URL = std::move(url);
    s.Read = read;
    s.Title = std::move(title);
    return s;
  };
  std::vector<WebSource> held = {src("a", false, "old"), src("b", true, "read")};
  // Each incoming entry takes a different path: "a" is held unread and is replaced in its place,
  // "b" is held as read and an unread copy must not displace it, and "c" is not held and goes to
  // the end.
  auto merged = MergeSources(held, {src("a", true, "new"), src("b", false, "unread"), src("c", false)});
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].Title, "new");
  EXPECT_EQ(merged[1].Title, "read");
  EXPECT_EQ(merged[2].URL, "c");
  EXPECT_EQ(held[0].Title, "old");  // the held list is not changed

  std::vector<WebSource> full;
  for (int i = 0; i < 20; ++i) full.push_back(src(std::to_string(i), false));
  // The list is already at its limit of 20. "new" matches nothing held and finds no room, while
  // "3" still replaces its entry at index 3, which also shows that nothing was dropped from the
  // front to make space.
  auto capped = MergeSources(full, {src("new", false), src("3", true, "replaced")});
  ASSERT_EQ(capped.size(), 20u);
  EXPECT_EQ(capped[3].Title, "replaced");
}

class ExecuteTest : public testing::Test {
 protected:
  ExecuteTest() {
    ClientOptions options;
    // Every host name resolves to the loopback address, so made-up names reach the local WebHost
    // without real DNS.
    options.LookupHost = [](const base::Context&, const std::string&) -> base::Result<std::vector<std::string>> {
      return std::vector<std::string>{"127.0.0.1"};
    };
    // Pages are served from loopback, so that one address has to be let through explicitly; any
    // other is still turned down.
    options.AllowAddress = [](const IP& ip) { return ip == *ParseIP("127.0.0.1"); };
    client_ = *New(host_.URL(), options);
  }

  // Uses an invented public name with the host's real port, since a localhost address is refused,
  // as the Failures test shows.
  std::string Page(const std::string& path) { return "http://pages.example:" + std::to_string(host_.Port()) + path; }

  // Declared before client_ so that it is destroyed after it: the server outlives the client that
  // talks to it.
  WebHost host_;
  std::shared_ptr<Client> client_;
};

TEST_F(ExecuteTest, FetchCutsExcerptAndLinks) {
  // Both limits are exceeded on purpose: 2000 letters against an excerpt of 1800, and ten links
  // against the six that are returned.
  std::string body = "<title>Ten links</title><p>" + std::string(2000, 'w') + "</p>";
  for (int i = 0; i < 10; ++i) body += "<a href=\"/l" + std::to_string(i) + "\">L" + std::to_string(i) + "</a>";
  host_.Serve("/ten", WebHost::Reply{200, "text/html", body, {}});
  // The address is padded with spaces inside the JSON string; the "url" checked below comes back
  // without them.
  auto out = client_->Execute(base::Background(), "web_fetch", R"({"url":"  )" + Page("/ten") + R"(  "})");
  ASSERT_TRUE(out.Ok()) << out.Err().Text();
  ASSERT_EQ(out->Sources.size(), 1u);
  const WebSource& s = out->Sources[0];
  EXPECT_TRUE(s.Read);
  EXPECT_EQ(s.Excerpt, std::string(1800, 'w') + "…");
  auto v = base::json::Value::Parse(out->Text);
  ASSERT_TRUE(v.Ok());
  EXPECT_EQ((*v)["title"].AsString(), "Ten links");
  EXPECT_EQ((*v)["url"].AsString(), Page("/ten"));
  EXPECT_EQ((*v)["excerpt"].AsString(), s.Excerpt);
  EXPECT_TRUE((*v)["read"].AsBool());
  ASSERT_EQ((*v)["links"].AsArray().size(), 6u);
  // The sixth link is L5, so links are kept in page order from L0, and its relative "/l5" has
  // become a full address.
  EXPECT_EQ(*(*v)["links"].AsArray()[5].Marshal(), R"({"title":"L5","url":")" + Page("/l5") + R"("})");
  // The five keys are title, url, excerpt, read and links.
  EXPECT_EQ(v->AsObject().size(), 5u);  // no "published"
}

TEST_F(ExecuteTest, SearchCategoriesAndNewsFallback) {
  // The host has nothing for news and one result for any other category, which forces the second
  // request.
  host_.Handle("/search", [](const WebHost::Seen& seen) {
    auto category = seen.params.find("categories")->second;
    if (category == "news") return WebHost::Reply{200, "application/json", R"({"results":[]})", {}};
    return WebHost::Reply{
        200, "application/json",
        R"({"results":[{"title":"G","url":"https://g.example/","content":"","publishedDate":"2025-02-01"}]})", {}};
  });
  // No category is given, yet the first request goes out as news. When that comes back empty, a
  // general search follows with the same time filter.
  auto out = client_->Execute(base::Background(), "web_search", R"({"query":"Company NEWSROOM update","time_range":"day"})");
  ASSERT_TRUE(out.Ok()) << out.Err().Text();
  auto seen = host_.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].params.find("categories")->second, "news");
  EXPECT_EQ(seen[1].params.find("categories")->second, "general");
  EXPECT_EQ(seen[1].params.find("time_range")->second, "day");
  // The whole text is pinned, as the model reads it. "category" stays "news" even though the
  // results are general, "fallback" explains the switch, and the source's empty content is left
  // out while its publishedDate appears as "published".
  EXPECT_EQ(out->Text,
            R"({"category":"news","fallback":"News engines returned no usable results. These are general web results with the requested time filter; verify article dates before describing anything as today's news.","instructions":"Only report news established by these sources. Unknown publication dates are not evidence of today's news. Generic product, home, store, account and support pages do not establish a new announcement. If these results are insufficient, refine the news query or read an article to verify its date; otherwise say you could not verify today's update.","query":"Company NEWSROOM update","sources":[{"title":"G","url":"https://g.example/","published":"2025-02-01"}],"time_range":"day"})");
  ASSERT_EQ(out->Sources.size(), 1u);

  // A category given by the model is kept.
  auto general = client_->Execute(base::Background(), "web_search", R"({"query":"news","category":"general"})");
  ASSERT_TRUE(general.Ok());
  EXPECT_EQ(host_.Requests().back().params.find("categories")->second, "general");
  // With no fallback the key is still written, as an empty string.
  EXPECT_THAT(general->Text, testing::StartsWith(R"({"category":"general","fallback":"",)"));
}

TEST_F(ExecuteTest, Failures) {
  base::Context ctx;
  EXPECT_EQ(client_->Execute(ctx, "web_browse", "{}").Err().Text(), "unknown web tool");
  EXPECT_EQ(client_->Execute(ctx, "web_search", R"({"query":"x","site":"y"})").Err().Text(),
            "invalid tool arguments: json: unknown field \"site\"");
  EXPECT_EQ(client_->Execute(ctx, "web_fetch", "null").Err().Text(), "tool arguments must be a JSON object");
  EXPECT_EQ(client_->Execute(ctx, "web_fetch", R"({"url":"http://localhost/"})").Err().Text(),
            "local and private network pages cannot be read");
  // A 403 from the search host is turned into advice on the setting that usually causes it,
  // instead of a bare status code.
  host_.Serve("/search", WebHost::Reply{403, "text/plain", "no", {}});
  EXPECT_EQ(client_->Execute(ctx, "web_search", R"({"query":"x"})").Err().Text(),
            "SearXNG denied JSON search; enable json in search.formats in its settings.yml");
}

}  // namespace
}  // namespace murlo::web
