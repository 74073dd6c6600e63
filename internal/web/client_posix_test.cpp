// Page-client tests that change the process environment (POSIX setenv).
#include <cstdlib>

#include <gtest/gtest.h>

#include "internal/web/client.h"
#include "testing/webhost/webhost.h"

namespace murlo::web {
namespace {

using testing_support::WebHost;

TEST(PageClientTest, PagesNeverGoThroughAProxy) {
  // A proxy in the environment would be handed the page's name and resolve it itself; the
  // page client connects directly to the address it vetted.
  WebHost proxy;
  proxy.Serve("/story", WebHost::Reply{200, "text/html", "<p>from the proxy</p>", {}});
  WebHost pages;
  pages.Serve("/story", WebHost::Reply{200, "text/html", "<p>direct</p>", {}});
  ClientOptions options;
  options.LookupHost = [](const base::Context&, const std::string&) -> base::Result<std::vector<std::string>> {
    return std::vector<std::string>{"127.0.0.1"};
  };
  options.AllowAddress = [](const IP&) { return true; };
  ::setenv("HTTP_PROXY", proxy.URL().c_str(), 1);
  auto client = New("http://search.example", options);
  ::unsetenv("HTTP_PROXY");
  ASSERT_TRUE(client.Ok());
  auto page = (*client)->Fetch(base::Background(), "http://news.example:" + std::to_string(pages.Port()) + "/story");
  ASSERT_TRUE(page.Ok()) << page.Err().Text();
  EXPECT_EQ(page->Excerpt, "direct");
  EXPECT_TRUE(proxy.Requests().empty());
}

}  // namespace
}  // namespace murlo::web
