#include "base/http_proxy.h"

#include <gtest/gtest.h>

namespace base::http {
namespace {

TEST(ProxyConfig, ChoosesAsGoDoes) {
  struct Case {
    std::string no_proxy;
    std::string scheme, host;
    int port;
    std::string proxy;  // "" for direct
  };
  const std::string H = "http://hproxy:3128", S = "http://sproxy:3128";
  for (const Case& tc : std::vector<Case>{
           {"", "http", "example.com", 80, H},
           {"", "https", "example.com", 443, S},
           {"", "ftp", "example.com", 21, ""},
           // Loopback and localhost are never proxied.
           {"", "http", "localhost", 80, ""},
           {"", "http", "127.0.0.1", 80, ""},
           {"", "http", "127.8.9.10", 80, ""},
           {"", "http", "[::1]", 80, ""},
           {"", "http", "::ffff:127.0.0.1", 80, ""},
           {"", "http", "localhost.example", 80, H},
           // NO_PROXY: names match themselves and their subdomains.
           {"example.com", "http", "example.com", 80, ""},
           {"example.com", "http", "www.example.com", 80, ""},
           {"example.com", "http", "notexample.com", 80, H},
           {".example.com", "http", "example.com", 80, H},
           {".example.com", "http", "www.example.com", 80, ""},
           {"*.example.com", "http", "example.com", 80, H},
           {"*.example.com", "http", "a.b.example.com", 80, ""},
           {" Example.COM ,other.org", "http", "EXAMPLE.com", 80, ""},
           {"other.org, example.com", "http", "x.example.com", 80, ""},
           // Ports.
           {"example.com:8080", "http", "example.com", 8080, ""},
           {"example.com:8080", "http", "example.com", 80, H},
           // Addresses and ranges.
           {"10.0.0.0/8", "http", "10.1.2.3", 80, ""},
           {"10.0.0.0/8", "http", "11.1.2.3", 80, H},
           {"192.168.1.1", "http", "192.168.1.1", 80, ""},
           {"192.168.1.1:443", "https", "192.168.1.1", 443, ""},
           {"192.168.1.1:443", "http", "192.168.1.1", 80, H},
           {"2001:db8::/32", "http", "[2001:db8::5]", 80, ""},
           {"[2001:db8::1]:80", "http", "2001:db8::1", 80, ""},
           {"*", "http", "anything.example", 80, ""},
           {"a.example, *", "https", "b.example", 443, ""},
           {":80", "http", "example.com", 80, H},  // an entry without a host is ignored
       }) {
    ProxyConfig config(H, S, tc.no_proxy);
    auto got = config.ProxyFor(tc.scheme, tc.host, tc.port);
    ASSERT_TRUE(got.Ok());
    EXPECT_EQ(*got, tc.proxy) << "NO_PROXY=" << tc.no_proxy << " " << tc.scheme << "://" << tc.host << ":" << tc.port;
  }
}

TEST(ProxyConfig, ProxyValues) {
  EXPECT_EQ(*ProxyConfig("proxy.local:3128", "", "").ProxyFor("http", "example.com", 80), "http://proxy.local:3128");
  EXPECT_EQ(*ProxyConfig("socks5://127.0.0.1:1080", "", "").ProxyFor("http", "example.com", 80),
            "socks5://127.0.0.1:1080");
  // HTTPS requests never fall back to the HTTP proxy.
  EXPECT_EQ(*ProxyConfig("http://p:1", "", "").ProxyFor("https", "example.com", 443), "");
  auto bad = ProxyConfig("http://:8080", "", "").ProxyFor("http", "example.com", 80);
  ASSERT_FALSE(bad.Ok());
  EXPECT_EQ(bad.Err().Text(), "invalid proxy address \"http://:8080\": missing host");
}

TEST(ParseIP, Forms) {
  struct Case {
    std::string text;
    bool ok;
  };
  for (const Case& tc : std::vector<Case>{{"1.2.3.4", true},
                                          {"255.255.255.255", true},
                                          {"256.1.1.1", false},
                                          {"01.2.3.4", false},
                                          {"1.2.3", false},
                                          {"::", true},
                                          {"::1", true},
                                          {"fe80::1:2", true},
                                          {"1:2:3:4:5:6:7:8", true},
                                          {"1:2:3:4:5:6:7:8:9", false},
                                          {"1::2::3", false},
                                          {"::ffff:1.2.3.4", true},
                                          {"12345::", false},
                                          {"1:2:3:4:5:6:7::8", false},
                                          {"example.com", false},
                                          {"", false}}) {
    uint8_t ip[16];
    EXPECT_EQ(ParseIP(tc.text, ip), tc.ok) << tc.text;
  }
  uint8_t a[16], b[16];
  ASSERT_TRUE(ParseIP("::ffff:10.0.0.1", a));
  ASSERT_TRUE(ParseIP("10.0.0.1", b));
  EXPECT_EQ(std::string(a, a + 16), std::string(b, b + 16));
  ASSERT_TRUE(ParseIP("2001:db8::8:1", a));
  EXPECT_EQ(a[0], 0x20);
  EXPECT_EQ(a[13], 0x08);
  EXPECT_EQ(a[15], 0x01);
}

}  // namespace
}  // namespace base::http
