/*
 * Checks the address rules from parsing up to dialling. The first tests cover ParseIP and publicIP
 * with tables of literals, and the later ones reach the same rules through validatePageURL and
 * publicDial. Resolver lambdas stand in for DNS, so the answers are fixed, except in the last
 * test, which uses the system resolver. Many table entries sit at the edge of a range, so a wrong
 * prefix length shows up as a failure.
 */
#include "internal/web/address.h"

#include <gtest/gtest.h>

namespace murlo::web {
namespace {

TEST(ParseIPTest, Literals) {
  struct Case {
    const char* text;
    const char* normal;  // nullptr: not an IP literal
  };
  // The text goes through ParseIP and IP::String, so the second column also fixes the output form:
  // lower case, the longest zero run as "::", mapped addresses as dotted quads.
  // "::1:2:3:4:5:6:7:8" is refused because eight groups leave nothing for "::" to stand for.
  const Case cases[] = {
      {"192.0.2.1", "192.0.2.1"},
      {"::ffff:127.0.0.1", "127.0.0.1"},
      {"2001:DB8::1", "2001:db8::1"},
      {"::", "::"},
      {"::1", "::1"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"64:ff9b::10.0.0.1", "64:ff9b::a00:1"},
      {"fe80::1%eth0", nullptr},
      {"127.1", nullptr},
      {"010.0.0.1", nullptr},
      {"256.0.0.1", nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"::1:2:3:4:5:6:7:8", nullptr},
      {"1::2::3", nullptr},
      {"12345::", nullptr},
      {"example.com", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    auto ip = ParseIP(c.text);
    if (c.normal == nullptr) {
      EXPECT_FALSE(ip.has_value()) << c.text;
    } else {
      ASSERT_TRUE(ip.has_value()) << c.text;
      EXPECT_EQ(ip->String(), c.normal) << c.text;
    }
  }
}

TEST(PublicIPTest, RefusesEveryNonPublicRange) {
  const char* refused[] = {
      "0.0.0.0", "0.1.2.3", "255.255.255.255", "127.0.0.1", "127.255.0.9", "224.0.0.1",
      "239.1.1.1", "169.254.169.254", "10.0.0.1", "172.16.0.1", "172.31.255.255",
      "192.168.1.1", "100.64.0.1", "100.127.255.255", "192.0.0.8", "192.0.2.1",
      "198.18.0.1", "198.19.255.255", "198.51.100.7", "203.0.113.9", "240.0.0.1",
      "192.88.99.1",
      "::", "::1", "::ffff:127.0.0.1", "::ffff:10.0.0.1", "ff02::1", "fe80::1", "febf::1",
      "fc00::1", "fd12:3456::1", "2001:db8::1", "fec0::1", "feff::1",
      // IPv4-compatible
      "::8.8.8.8", "::1.2.3.4",
      // NAT64 to a non-public host, and the local-use NAT64 prefix
      "64:ff9b::127.0.0.1", "64:ff9b::10.0.0.1", "64:ff9b::c0a8:101", "64:ff9b:1::8.8.8.8",
      "64:ff9b:1:ffff::1",
      // 6to4 around a non-public host
      "2002:7f00:1::", "2002:a00:1::1", "2002:c0a8:101::1",
      // Teredo with a non-public server or client
      "2001:0:7f00:1::", "2001:0:808:808::f5ff:fffe",  // client 10.0.0.1 inverted
  };
  for (const char* text : refused) {
    auto ip = ParseIP(text);
    // A spelling that fails to parse stops the test here; otherwise the next line would
    // dereference an empty optional.
    ASSERT_TRUE(ip.has_value()) << text;
    EXPECT_FALSE(publicIP(*ip)) << text;
  }
  const char* allowed[] = {
      "8.8.8.8", "1.1.1.1", "93.184.216.34", "172.32.0.1", "100.128.0.1", "192.88.98.1",
      "::ffff:8.8.8.8", "2606:4700::1111", "2001:4860:4860::8888", "64:ff9b::8.8.8.8",
      "2002:808:808::1", "2001:0:808:808::f7f7:f7f7",  // server 8.8.8.8, client 8.8.8.8
  };
  for (const char* text : allowed) {
    auto ip = ParseIP(text);
    ASSERT_TRUE(ip.has_value()) << text;
    EXPECT_TRUE(publicIP(*ip)) << text;
  }
}

// IPv6 spellings that carry an IPv4 address reach that IPv4 host, so they are judged by it:
// the mapped form (::ffff:a.b.c.d, also written in hex groups) and the translated form
// (::ffff:0:a.b.c.d), as literals, in page addresses and among resolved addresses.
TEST(PublicIPTest, EmbeddedIPv4IsJudgedByItsHost) {
  struct Case {
    const char* text;
    bool public_host;
  };
  const Case cases[] = {
      {"::ffff:0:7f00:1", false},          {"::ffff:0:127.0.0.1", false},
      {"::ffff:0:a00:1", false},           {"::ffff:0:c0a8:101", false},
      {"::ffff:0:a9fe:a9fe", false},       {"0:0:0:0:ffff:0:7f00:1", false},
      {"::ffff:0:0:0", false},             {"::ffff:7f00:1", false},
      {"::FFFF:127.0.0.1", false},         {"0:0:0:0:0:ffff:127.0.0.1", false},
      {"::ffff:a9fe:a9fe", false},         {"::ffff:0:0", false},
      {"::ffff:0:808:808", true},          {"::ffff:0:8.8.8.8", true},
      {"::ffff:808:808", true},            {"0:0:0:0:0:ffff:5db8:d822", true},
  };
  base::Context ctx;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto ip = ParseIP(c.text);
    ASSERT_TRUE(ip.has_value());
    EXPECT_EQ(publicIP(*ip), c.public_host);

    // The brackets are URL syntax for an IPv6 literal; they keep its colons apart from a port.
    auto u = base::url::Parse(std::string("http://[") + c.text + "]/");
    ASSERT_TRUE(u.Ok());
    EXPECT_EQ(validatePageURL(&*u).Ok(), c.public_host);

    // Returns the spelling unchanged, so publicDial has to parse it itself instead of relying on
    // the normal form that LookupHost writes.
    auto answer = [&](const base::Context&, const std::string&)
        -> base::Result<std::vector<std::string>> { return std::vector<std::string>{c.text}; };
    base::Result<std::vector<std::string>> dial = publicDial(ctx, "news.example", answer, {});
    EXPECT_EQ(dial.Ok(), c.public_host);
    if (!c.public_host) {
      EXPECT_TRUE(base::Is(dial.Err(), ErrPrivateAddress));
    }
  }
}

TEST(ValidatePageURLTest, RefusesBeforeAnyRequest) {
  struct Case {
    const char* url;
    const char* error;  // nullptr: allowed
  };
  const char* kNotHTTP = "only public HTTP and HTTPS pages can be read";
  const char* kPrivate = "local and private network pages cannot be read";
  // The local names also appear in capitals, with a port and with a trailing dot, since each of
  // these must be removed or folded before the comparison. User information is refused with or
  // without a password.
  const Case cases[] = {
      {"https://example.com/a", nullptr},
      {"http://example.com:8080/", nullptr},
      {"http://93.184.216.34/", nullptr},
      {"ftp://example.com/", kNotHTTP},
      {"file:///etc/passwd", kNotHTTP},
      {"https:///path", kNotHTTP},
      {"https://user:pw@example.com/", kNotHTTP},
      {"https://user@example.com/", kNotHTTP},
      {"http://localhost/", kPrivate},
      {"http://LOCALHOST./", kPrivate},
      {"http://app.localhost:3000/", kPrivate},
      {"http://printer.local/", kPrivate},
      {"http://Printer.Local./", kPrivate},
      {"http://127.0.0.1:8080/", kPrivate},
      {"http://[::1]/", kPrivate},
      {"http://10.0.0.1/", kPrivate},
      {"http://[::ffff:127.0.0.1]/", kPrivate},
      {"http://169.254.169.254/latest/meta-data", kPrivate},
      {"http://0.0.0.0/", kPrivate},
      {"http://[64:ff9b::7f00:1]/", kPrivate},
      {"http://[2002:c0a8:101::1]/", kPrivate},
  };
  for (const Case& c : cases) {
    auto u = base::url::Parse(c.url);
    ASSERT_TRUE(u.Ok()) << c.url;
    base::Status st = validatePageURL(&*u);
    if (c.error == nullptr) {
      EXPECT_TRUE(st.Ok()) << c.url << ": " << st.Err().Text();
    } else {
      ASSERT_FALSE(st.Ok()) << c.url;
      EXPECT_EQ(st.Err().Text(), c.error) << c.url;
    }
  }
  // A null URL is refused like one with a wrong scheme.
  EXPECT_EQ(validatePageURL(nullptr).Err().Text(), kNotHTTP);
}

TEST(PublicDialTest, EveryResolvedAddressMustBePublic) {
  // The returned lambda holds its own copy of the addresses, so it stays valid after the argument
  // is gone.
  auto resolver = [](std::vector<std::string> addrs) {
    return [addrs](const base::Context&, const std::string&)
               -> base::Result<std::vector<std::string>> { return addrs; };
  };
  base::Context ctx;
  auto ok = publicDial(ctx, "news.example", resolver({"93.184.216.34", "2606:4700::1111"}), {});
  ASSERT_TRUE(ok.Ok());
  // All accepted addresses come back, in the resolver's order.
  EXPECT_EQ(*ok, (std::vector<std::string>{"93.184.216.34", "2606:4700::1111"}));

  // One private answer refuses the host, even next to a public one.
  auto mixed = publicDial(ctx, "news.example", resolver({"93.184.216.34", "10.0.0.1"}), {});
  ASSERT_FALSE(mixed.Ok());
  EXPECT_TRUE(base::Is(mixed.Err(), ErrPrivateAddress));

  auto none = publicDial(ctx, "news.example", resolver({}), {});
  ASSERT_FALSE(none.Ok());
  EXPECT_EQ(none.Err().Text(), "page address has no public IP");

  // Fails on every call, so a test can tell whether a lookup took place.
  auto failing = [](const base::Context&, const std::string&)
      -> base::Result<std::vector<std::string>> { return base::Error("lookup x: no such host"); };
  EXPECT_EQ(publicDial(ctx, "x", failing, {}).Err().Text(), "lookup x: no such host");

  // A literal is judged without a lookup.
  EXPECT_FALSE(publicDial(ctx, "::1", failing, {}).Ok());
  // The resolver's error is not ErrPrivateAddress, so getting that one shows that the literal
  // itself was judged.
  EXPECT_TRUE(base::Is(publicDial(ctx, "::1", failing, {}).Err(), ErrPrivateAddress));
}

TEST(PublicDialTest, SystemResolverRefusesNumericLoopbackSpellings) {
  // Spellings that are not IP literals to us but that the resolver reads as loopback.
  base::Context ctx;
  for (const char* host : {"127.1", "0x7f.0.0.1", "2130706433"}) {
    // The empty lookup and allow select LookupHost and publicIP.
    auto r = publicDial(ctx, host, {}, {});
    ASSERT_FALSE(r.Ok()) << host;
    EXPECT_TRUE(base::Is(r.Err(), ErrPrivateAddress)) << host << ": " << r.Err().Text();
  }
}

}  // namespace
}  // namespace murlo::web
