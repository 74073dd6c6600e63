#include "internal/web/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/webhost/webhost.h"

namespace murlo::web {
namespace {

using testing::HasSubstr;
using testing_support::WebHost;

TEST(SearchEndpointTest, Normalises) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8888", "http://127.0.0.1:8888/search"},
      {"  https://search.example/search/  ", "https://search.example/search"},
      {"https://search.example/searx//", "https://search.example/searx/search"},
      {"HTTPS://search.example/search", "https://search.example/search"},
  };
  for (const Case& c : cases) {
    auto r = SearchEndpoint(c.in);
    ASSERT_TRUE(r.Ok()) << c.in;
    EXPECT_EQ(*r, c.out) << c.in;
  }
  for (const char* bad : {"search.example", "ftp://search.example", "https://user@search.example",
                          "https://search.example/?q=x", "https://search.example/#top", "https://",
                          "https://search.example/?", ""}) {
    auto r = SearchEndpoint(bad);
    ASSERT_FALSE(r.Ok()) << bad;
    EXPECT_EQ(r.Err().Text(), "enter a SearXNG HTTP or HTTPS address without credentials or query parameters");
    EXPECT_EQ(New(bad).Err().Text(), r.Err().Text());
  }
}

// A fake SearXNG: answers /search with the results given, recording the queries.
class SearchTest : public testing::Test {
 protected:
  void Answer(int status, std::string body, std::string type = "application/json") {
    host_.Serve("/search", WebHost::Reply{status, std::move(type), std::move(body), {}});
  }
  std::shared_ptr<Client> NewClient() {
    auto c = New(host_.URL());
    EXPECT_TRUE(c.Ok());
    return *c;
  }

  WebHost host_;
};

std::string Results(const std::vector<std::string>& items) {
  std::string out = "{\"query\":\"x\",\"results\":[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out + "]}";
}

std::string Result(const std::string& url, const std::string& title = "T", const std::string& date = "") {
  return "{\"Title\":\"" + title + "\",\"url\":\"" + url + "\",\"content\":\"c\",\"publishedDate\":\"" + date +
         "\",\"engine\":\"e\"}";
}

TEST_F(SearchTest, RequestAndFiltering) {
  Answer(200, Results({
                  Result("http://127.0.0.1/admin"),
                  Result("https://a.example/1", "<b>Bold</b>   title"),
                  Result("http://10.0.0.1/"),
                  Result("http://localhost:8080/"),
                  Result("http://nas.local/"),
                  Result("ftp://files.example/"),
                  Result("::not a url"),
                  Result("https://a.example/1", "Duplicate"),
                  Result("https://b.example/2"),
              }));
  std::string query(1200, 'q');
  auto results = NewClient()->SearchWithOptions(base::Background(), "  " + query + " ", "", "week");
  ASSERT_TRUE(results.Ok()) << results.Err().Text();
  ASSERT_EQ(results->size(), 2u);
  EXPECT_EQ((*results)[0].Title, "Bold title");
  EXPECT_EQ((*results)[0].URL, "https://a.example/1");
  EXPECT_EQ((*results)[0].Excerpt, "c");
  EXPECT_FALSE((*results)[0].Read);
  EXPECT_EQ((*results)[1].URL, "https://b.example/2");

  auto seen = host_.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].headers["accept"], "application/json");
  EXPECT_EQ(seen[0].target, "/search?categories=general&format=json&q=" + std::string(1000, 'q') +
                                "%E2%80%A6&time_range=week");
}

TEST_F(SearchTest, NewsNewestFirstAndAtMostEight) {
  std::vector<std::string> items;
  for (int i = 0; i < 25; ++i) {
    std::string date = i % 5 == 0 ? "" : "2025-01-" + std::to_string(10 + i);
    items.push_back(Result("https://n.example/" + std::to_string(i), "T" + std::to_string(i), date));
  }
  Answer(200, Results(items));
  auto general = NewClient()->Search(base::Background(), "x");
  ASSERT_TRUE(general.Ok());
  ASSERT_EQ(general->size(), 8u);
  EXPECT_EQ((*general)[0].Title, "T0");

  auto news = NewClient()->SearchWithOptions(base::Background(), "x", "news", "");
  ASSERT_TRUE(news.Ok());
  ASSERT_EQ(news->size(), 8u);
  // Only the first 20 taken are ordered: dated ones newest first.
  EXPECT_EQ((*news)[0].Title, "T19");
  EXPECT_EQ((*news)[0].Published, "2025-01-29");
  EXPECT_EQ((*news)[1].Title, "T18");
  EXPECT_EQ(host_.Requests().back().params.find("categories")->second, "news");
}

TEST_F(SearchTest, UndatedNewsComesLastInServiceOrder) {
  Answer(200, Results({Result("https://n.example/a", "A"), Result("https://n.example/b", "B", "2024"),
                       Result("https://n.example/c", "C"), Result("https://n.example/d", "D", "2025")}));
  auto news = NewClient()->SearchWithOptions(base::Background(), "x", "news", "");
  ASSERT_TRUE(news.Ok());
  std::vector<std::string> titles;
  for (const auto& s : *news) titles.push_back(s.Title);
  EXPECT_EQ(titles, (std::vector<std::string>{"D", "B", "A", "C"}));
}

TEST_F(SearchTest, Failures) {
  auto client = NewClient();
  base::Context ctx;
  struct Case {
    const char* query;
    const char* category;
    const char* time_range;
    const char* error;
  };
  const Case args[] = {
      {"  ", "", "", "search query is empty"},
      {"x", "images", "", "search category must be general or news"},
      {"x", "", "hour", "search time range must be day, week, month, or year"},
  };
  for (const Case& c : args) {
    EXPECT_EQ(client->SearchWithOptions(ctx, c.query, c.category, c.time_range).Err().Text(), c.error);
  }
  EXPECT_TRUE(host_.Requests().empty());

  struct Answered {
    int status;
    std::string body;
    std::string error;
  };
  const Answered answers[] = {
      {403, "forbidden", "SearXNG denied JSON search; enable json in search.formats in its settings.yml"},
      {500, "oops", "SearXNG returned HTTP 500"},
      {200, "<html>not json</html>",
       "SearXNG did not return JSON search results; check the service address and JSON format setting"},
      {200, "{\"results\":[{\"title\":5}]}",
       "SearXNG did not return JSON search results; check the service address and JSON format setting"},
      {200, "{\"results\":[]}",
       "SearXNG returned no usable results; try a different query or check its enabled engines"},
      {200, std::string(2 * 1024 * 1024 + 1, ' '), "web response exceeds the 2 MB limit"},
  };
  for (const Answered& a : answers) {
    Answer(a.status, a.body);
    EXPECT_EQ(client->Search(ctx, "x").Err().Text(), a.error) << a.status;
  }

  auto unreachable = New("http://127.0.0.1:1");
  ASSERT_TRUE(unreachable.Ok());
  auto err = (*unreachable)->Search(ctx, "x");
  ASSERT_FALSE(err.Ok());
  EXPECT_THAT(err.Err().Text(), testing::StartsWith("cannot reach SearXNG: "));
}

// A page host on loopback whose named hosts resolve to 127.0.0.1 through the injected lookup
// and are let through by the injected policy. Literal addresses still meet the real policy.
class FetchTest : public testing::Test {
 protected:
  FetchTest() {
    ClientOptions options;
    options.LookupHost = [this](const base::Context&, const std::string& host)
        -> base::Result<std::vector<std::string>> {
      lookups_.push_back(host);
      if (host == "mixed.example") return std::vector<std::string>{"127.0.0.1", "10.0.0.1"};
      if (host == "nowhere.example") return std::vector<std::string>{};
      return std::vector<std::string>{"127.0.0.1"};
    };
    options.AllowAddress = [](const IP& ip) {
      return ip == *ParseIP("127.0.0.1") || publicIP(ip);
    };
    client_ = *New("http://search.example", options);
  }

  std::string At(const std::string& host, const std::string& path) {
    return "http://" + host + ":" + std::to_string(host_.Port()) + path;
  }

  void Serve(const std::string& path, std::string body, std::string type = "text/html; charset=utf-8",
             int status = 200, std::vector<std::pair<std::string, std::string>> headers = {}) {
    host_.Serve(path, WebHost::Reply{status, std::move(type), std::move(body), std::move(headers)});
  }

  WebHost host_;
  std::vector<std::string> lookups_;
  std::shared_ptr<Client> client_;
};

TEST_F(FetchTest, ReadsHTMLPage) {
  Serve("/story", "<title>Story</title><main><p>Main text.</p><a href=\"/next#x\">Next</a></main>");
  auto page = client_->Fetch(base::Background(), At("news.example", "/story"));
  ASSERT_TRUE(page.Ok()) << page.Err().Text();
  EXPECT_EQ(page->Title, "Story");
  EXPECT_EQ(page->URL, At("news.example", "/story"));
  EXPECT_EQ(page->Excerpt, "Main text. Next");
  EXPECT_TRUE(page->Read);
  ASSERT_EQ(page->Links.size(), 1u);
  EXPECT_EQ(page->Links[0], (Link{"Next", At("news.example", "/next")}));

  auto seen = host_.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].headers["user-agent"], "Murlo/1.0 (read-only page reader)");
  EXPECT_EQ(seen[0].headers["accept"], "text/html, text/plain;q=0.9");
  EXPECT_EQ(lookups_, std::vector<std::string>{"news.example"});
}

TEST_F(FetchTest, PlainTextAndMediaTypes) {
  Serve("/notes.txt", std::string(20000, 'x'), "text/plain; charset=utf-8");
  auto text = client_->Fetch(base::Background(), At("notes.example", "/notes.txt"));
  ASSERT_TRUE(text.Ok());
  EXPECT_EQ(text->Title, "notes.example");
  EXPECT_EQ(text->Excerpt, std::string(12000, 'x') + "…");
  EXPECT_TRUE(text->Links.empty());

  // An unreadable type is read as HTML.
  Serve("/odd", "<p>odd</p>", "text/html; charset");
  EXPECT_EQ(client_->Fetch(base::Background(), At("a.example", "/odd"))->Excerpt, "odd");
  Serve("/xhtml", "<p>x</p>", "Application/XHTML+XML");
  EXPECT_EQ(client_->Fetch(base::Background(), At("a.example", "/xhtml"))->Excerpt, "x");

  Serve("/image", "\x89PNG", "image/png");
  EXPECT_EQ(client_->Fetch(base::Background(), At("a.example", "/image")).Err().Text(),
            "page type image/png is not supported; the page reader supports HTML and plain text");
}

TEST_F(FetchTest, Failures) {
  base::Context ctx;
  Serve("/script", "<html><head><script>app()</script></head><body></body></html>");
  EXPECT_EQ(client_->Fetch(ctx, At("a.example", "/script")).Err().Text(),
            "page contains no readable text; it may require JavaScript or a login");
  Serve("/missing", "gone", "text/html", 404);
  EXPECT_EQ(client_->Fetch(ctx, At("a.example", "/missing")).Err().Text(), "page returned HTTP 404");
  Serve("/huge", std::string(2 * 1024 * 1024 + 1, 'h'), "text/plain");
  EXPECT_EQ(client_->Fetch(ctx, At("a.example", "/huge")).Err().Text(), "web response exceeds the 2 MB limit");
  EXPECT_EQ(client_->Fetch(ctx, "http://a b/").Err().Text(), "invalid page address");
  EXPECT_EQ(client_->Fetch(ctx, "ftp://a.example/").Err().Text(), "only public HTTP and HTTPS pages can be read");
  EXPECT_EQ(client_->Fetch(ctx, At("nowhere.example", "/")).Err().Text(),
            "read page: Get \"" + At("nowhere.example", "/") + "\": page address has no public IP");
  size_t before = host_.Requests().size();
  // A name with one refused address is refused at connection time, however it is spelled.
  auto mixed = client_->Fetch(ctx, At("mixed.example", "/story"));
  ASSERT_FALSE(mixed.Ok());
  EXPECT_EQ(mixed.Err().Text(),
            "read page: Get \"" + At("mixed.example", "/story") + "\": local and private network pages cannot be read");
  EXPECT_EQ(host_.Requests().size(), before);
}

TEST_F(FetchTest, RedirectsAreVettedAndCounted) {
  Serve("/final", "<p>arrived</p>");
  for (int i = 1; i <= 5; ++i) {
    std::string next = i == 5 ? "/final" : "/hop" + std::to_string(i + 1);
    Serve("/hop" + std::to_string(i), "", "text/html", i % 2 ? 302 : 301, {{"Location", next}});
  }
  // Four redirects are followed.
  auto page = client_->Fetch(base::Background(), At("a.example", "/hop2"));
  ASSERT_TRUE(page.Ok()) << page.Err().Text();
  EXPECT_EQ(page->Excerpt, "arrived");
  EXPECT_EQ(page->URL, At("a.example", "/final"));

  // A fifth is refused.
  auto many = client_->Fetch(base::Background(), At("a.example", "/hop1"));
  ASSERT_FALSE(many.Ok());
  EXPECT_EQ(many.Err().Text(), "read page: Get \"/final\": too many page redirects");

  // A redirect to a private address fails before it is requested, naming the target.
  std::string target = host_.URL("/admin");
  Serve("/to-private", "", "text/html", 307, {{"Location", target}});
  Serve("/admin", "secret");
  auto refused = client_->Fetch(base::Background(), At("a.example", "/to-private"));
  ASSERT_FALSE(refused.Ok());
  EXPECT_EQ(refused.Err().Text(), "read page: Get \"" + target + "\": local and private network pages cannot be read");
  for (const auto& seen : host_.Requests()) EXPECT_NE(seen.path, "/admin");

  // A redirect without a Location is the answer itself.
  Serve("/no-location", "", "text/html", 302);
  EXPECT_EQ(client_->Fetch(base::Background(), At("a.example", "/no-location")).Err().Text(),
            "page returned HTTP 302");
}

TEST(FetchPolicyTest, RealPolicyRefusesLocalTargetsWithoutConnecting) {
  WebHost host;
  host.Serve("/", WebHost::Reply{200, "text/html", "<p>local</p>", {}});
  auto client = *New("http://search.example");
  std::string port = std::to_string(host.Port());
  for (std::string address : {"http://127.0.0.1:" + port + "/", "http://[::1]:" + port + "/",
                              "http://10.0.0.1:" + port + "/", "http://[::ffff:127.0.0.1]:" + port + "/",
                              "http://localhost:" + port + "/", "http://0.0.0.0:" + port + "/",
                              "http://[64:ff9b::7f00:1]:" + port + "/"}) {
    auto r = client->Fetch(base::Background(), address);
    ASSERT_FALSE(r.Ok()) << address;
    EXPECT_EQ(r.Err().Text(), "local and private network pages cannot be read") << address;
  }
  // Names that the system resolver reads as loopback are refused when connecting.
  auto r = client->Fetch(base::Background(), "http://127.1:" + port + "/");
  ASSERT_FALSE(r.Ok());
  EXPECT_THAT(r.Err().Text(), HasSubstr("local and private network pages cannot be read"));
  EXPECT_TRUE(host.Requests().empty());
}

}  // namespace
}  // namespace murlo::web
