/*
 * Drives the bridge's HTTP model in process, with no socket: content sniffing, header names, path
 * rules and the static file server. The file server tests build a Handler over a folder on disk or
 * a map in memory, and Get sends one request through it and hands back a Recorder with the status,
 * header and body. The disk tests also place files marked "do not serve" outside the served root,
 * so that a path or link that escapes would reach real content instead of failing for want of a
 * file.
 */
#include "kivo/internal/bridge/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/http.h"
#include "base/os/files.h"
#include "testing/temp_dir.h"

namespace kivo::bridge {
namespace {

TEST(Sniff, WHATWGSignatures) {
  using namespace std::string_literals;
  struct Case {
    std::string data;
    const char* want;
  };
  // Rows with a zero byte inside need the s suffix: a plain literal becomes a std::string through
  // const char* and would end at the first zero, which for the mp4 row leaves nothing at all. That
  // row is also split after \x18, because a hex escape runs on through every hex digit and would
  // take in the f of "ftyp".
  const Case cases[] = {
      {"", "text/plain; charset=utf-8"},
      {"Hello, world", "text/plain; charset=utf-8"},
      {" \n<!DOCTYPE html><title>x", "text/html; charset=utf-8"},
      {"<HtMl>", "text/html; charset=utf-8"},
      {"<p>a", "text/html; charset=utf-8"},
      {"<pre>", "text/plain; charset=utf-8"},  // "<p" must be followed by a space or '>'
      {"<!-- c -->", "text/html; charset=utf-8"},
      {"  <?xml version", "text/xml; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {"\xEF\xBB\xBFtext", "text/plain; charset=utf-8"},
      {"\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
      {"\x89PNG\r\n\x1a\n\x00\x00"s, "image/png"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"GIF89a", "image/gif"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"\x00\x00\x00\x18" "ftypmp42\x00\x00\x00\x00mp42isom"s, "video/mp4"},
      {"wOF2abcd", "font/woff2"},
      {"PK\x03\x04", "application/zip"},
      {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"\x00\x61\x73\x6D\x01\x00\x00\x00"s, "application/wasm"},
      {"\x01\x02binary"s, "application/octet-stream"},
      {std::string(600, 'a') + "\x01", "text/plain; charset=utf-8"},  // only 512 bytes count
  };
  // PrintToString escapes the unprintable bytes, so a failing binary row can still be told apart.
  for (const auto& c : cases) EXPECT_EQ(DetectContentType(c.data), c.want) << testing::PrintToString(c.data);
}

TEST(Header, CanonicalNames) {
  Header h;
  // Set replaces and Add appends, and both spellings must land under the one canonical key or the
  // list below would hold a single value.
  HeaderSet(h, "content-type", "a");
  HeaderAdd(h, "CONTENT-TYPE", "b");
  EXPECT_EQ(h.at("Content-Type"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(HeaderGet(h, "Content-type"), "a");
  // A space cannot stand in a header name, so there is no canonical form and the key is kept
  // exactly as given.
  HeaderSet(h, "bad key", "c");
  EXPECT_EQ(h.at("bad key"), std::vector<std::string>{"c"});
}

// A response kept in memory.
struct Recorder : ResponseWriter {
  Header& header() override { return h; }
  // Keeps the first status, as the ResponseWriter contract demands; 0 stands for "none set yet".
  void WriteHeader(int s) override {
    if (!status) status = s;
  }
  base::Result<size_t> Write(std::string_view b) override {
    // A body without a status implies 200. After an explicit WriteHeader(404) this call changes
    // nothing.
    WriteHeader(200);
    body += b;
    return b.size();
  }
  Header h;
  int status = 0;
  std::string body;
};

// Runs one GET to its end on the calling thread, so the Recorder is complete on return. The
// request has no body, and the given header replaces whatever NewRequest put there.
Recorder Get(const Handler& handler, std::string_view url, Header header = {}) {
  auto r = NewRequest(base::Background(), "GET", url, nullptr);
  EXPECT_TRUE(r.Ok());
  r->header = std::move(header);
  Recorder rec;
  handler(rec, *r);
  return rec;
}

TEST(FileServer, ServesTheTreeOnly) {
  testing_support::TempDir tmp;
  std::string root = tmp.Join("dist");
  ASSERT_TRUE(base::os::MkdirAll(root + "/assets", 0755).Ok());
  ASSERT_TRUE(base::os::WriteFileAtomic(root + "/index.html", "<html>home</html>").Ok());
  ASSERT_TRUE(base::os::WriteFileAtomic(root + "/assets/app.js", "let a = 1;").Ok());
  // Lies one level above the root, where "/../secret.txt" would really lead.
  ASSERT_TRUE(base::os::WriteFileAtomic(tmp.Join("secret.txt"), "do not serve").Ok());
  Handler server = FileServer(DirFS(root));

  struct Case {
    const char* url;
    int status;
    const char* body;
  };
  // The escapes are decoded before the path is judged: %2e%2e is ".." and %5c is a backslash. The
  // colon in "C:" and the empty element in "//etc" make a name invalid too, and each of these gets
  // the same answer as a file that is merely missing.
  const Case cases[] = {
      {"kivo://localhost/", 200, "<html>home</html>"},
      {"kivo://localhost/assets/app.js", 200, "let a = 1;"},
      {"kivo://localhost/../secret.txt", 404, "404 page not found\n"},
      {"kivo://localhost/assets/../../secret.txt", 404, "404 page not found\n"},
      {"kivo://localhost/%2e%2e/secret.txt", 404, "404 page not found\n"},
      {"kivo://localhost/..%5csecret.txt", 404, "404 page not found\n"},
      {"kivo://localhost/C:/Windows/win.ini", 404, "404 page not found\n"},
      {"kivo://localhost//etc/passwd", 404, "404 page not found\n"},
      {"kivo://localhost/missing.js", 404, "404 page not found\n"},
  };
  for (const auto& c : cases) {
    Recorder rec = Get(server, c.url);
    EXPECT_EQ(rec.status, c.status) << c.url;
    EXPECT_EQ(rec.body, c.body) << c.url;
  }
  Recorder js = Get(server, "kivo://localhost/assets/app.js");
  EXPECT_EQ(HeaderGet(js.h, "Content-Type"), "text/javascript; charset=utf-8");
  // "let a = 1;" is 10 bytes long.
  EXPECT_EQ(HeaderGet(js.h, "Content-Length"), "10");
  EXPECT_FALSE(HeaderGet(js.h, "Last-Modified").empty());

  // A file's modification time answers conditional requests.
  Recorder again = Get(server, "kivo://localhost/assets/app.js",
                       Header{{"If-Modified-Since", {HeaderGet(js.h, "Last-Modified")}}});
  // The date sent back equals the file's own, so the file counts as unchanged and only the header
  // is answered.
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.body, "");
  // The other two forms of HTTP dates are read too.
  const base::Time modified = *base::http::ParseTime(HeaderGet(js.h, "Last-Modified"));
  // In these layouts _2 is a day padded with a space, as in "Jan  2". The second layout names no
  // zone; HTTP takes such a date as GMT.
  for (const char* layout : {"Monday, 02-Jan-06 15:04:05 GMT", "Mon Jan _2 15:04:05 2006"}) {
    Recorder other = Get(server, "kivo://localhost/assets/app.js",
                         Header{{"If-Modified-Since", {modified.Format(layout)}}});
    EXPECT_EQ(other.status, 304) << modified.Format(layout);
  }
  // HTTP dates carry whole seconds, so one second is the smallest step back the header can
  // express. The file is then newer than the date and is sent in full.
  const std::string before = modified.Add(-std::chrono::seconds(1)).Format(base::http::TimeFormat);
  Recorder earlier = Get(server, "kivo://localhost/assets/app.js", Header{{"If-Modified-Since", {before}}});
  EXPECT_EQ(earlier.status, 200);
}

// A symbolic link in the folder is followed only while it stays inside; one that leads out is
// refused like a "../" path.
TEST(FileServer, LinksThatLeadOutAreRefused) {
  testing_support::TempDir tmp;
  std::string root = tmp.Join("dist");
  ASSERT_TRUE(base::os::MkdirAll(root + "/assets", 0755).Ok());
  ASSERT_TRUE(base::os::MkdirAll(tmp.Join("outside"), 0755).Ok());
  ASSERT_TRUE(base::os::WriteFileAtomic(root + "/assets/app.js", "let a = 1;").Ok());
  ASSERT_TRUE(base::os::WriteFileAtomic(tmp.Join("secret.txt"), "do not serve").Ok());
  ASSERT_TRUE(base::os::WriteFileAtomic(tmp.Join("outside/key.txt"), "do not serve").Ok());
  ASSERT_TRUE(base::os::MkdirAll(tmp.Join("outside/d1/d2"), 0755).Ok());
  ASSERT_TRUE(base::os::WriteFileAtomic(tmp.Join("outside/d1/x"), "do not serve").Ok());
  // A check that folded ".." as text would take "b/../x" for this harmless file, while opening the
  // link arrives at outside/d1/x.
  ASSERT_TRUE(base::os::WriteFileAtomic(root + "/x", "inside x").Ok());
  struct Link {
    const char* at;
    std::string target;
  };
  // Each target is stored as written and resolved from the folder that holds the link. So "up" is
  // the parent of outside/d1/d2, and /up/x names outside/d1/x; "back" goes through assets to its
  // parent dist and ends at dist/x, which may be served.
  const Link links[] = {
      {"inner.js", "assets/app.js"},            // stays inside
      {"assets/up.js", "../assets/app.js"},     // climbs, but not out
      {"secret.txt", tmp.Join("secret.txt")},   // absolute, out
      {"relative.txt", "../secret.txt"},        // relative, out
      {"outdir", "../outside"},                 // a folder out
      {"chain.txt", "relative.txt"},            // a link to a link that leads out
      {"assets/self", "."},                     // a loop inside
      // A ".." in a link's text leaves the target of the link before it, not the link:
      // b/../x is outside/d1/x, though the text read as written would be dist/x.
      {"b", "../outside/d1/d2"},
      {"a", "b/../x"},
      {"up", "b/.."},
      {"abs", root + "/b/../x"},
      {"sub", "assets"},
      {"back", "sub/../x"},                     // through a link that stays inside
  };
  for (const auto& l : links) {
    if (!base::os::Symlink(l.target, root + "/" + l.at).Ok()) {
      GTEST_SKIP() << "this system makes no symbolic links";
    }
  }
  // Wine makes links that its own file calls do not follow.
  auto through = base::os::ReadFile(root + "/inner.js");
  // Without this check the rows that expect 200 would fail because of the system and not because
  // of the server.
  if (!through.Ok() || *through != "let a = 1;") GTEST_SKIP() << "this system does not follow symbolic links";
  Handler server = FileServer(DirFS(root));
  struct Case {
    const char* url;
    int status;
  };
  // The URLs ending in "/" ask for a folder: one outside must be refused itself, or its listing
  // would give away the names in it.
  const Case cases[] = {
      {"kivo://localhost/inner.js", 200},
      {"kivo://localhost/assets/up.js", 200},
      {"kivo://localhost/assets/self/self/app.js", 200},
      {"kivo://localhost/secret.txt", 404},
      {"kivo://localhost/relative.txt", 404},
      {"kivo://localhost/outdir/key.txt", 404},
      {"kivo://localhost/outdir/", 404},
      {"kivo://localhost/chain.txt", 404},
      {"kivo://localhost/a", 404},
      {"kivo://localhost/up/x", 404},
      {"kivo://localhost/up/", 404},
      {"kivo://localhost/abs", 404},
      {"kivo://localhost/back", 200},
      {"kivo://localhost/sub/app.js", 200},
  };
  for (const auto& c : cases) {
    Recorder rec = Get(server, c.url);
    EXPECT_EQ(rec.status, c.status) << c.url;
    // The status alone would not show content that slipped out under a wrong or an unexpected
    // answer.
    EXPECT_EQ(rec.body.find("do not serve"), std::string::npos) << c.url;
  }
}

TEST(FileServer, RedirectsRangesAndListings) {
  // "docs" and "data" exist only through the files below them, and neither has an index.html, so
  // "data/" is answered with a listing.
  Handler server = FileServer(MapFS({{"index.html", "<p>home"}, {"docs/a.txt", "0123456789"},
                                     {"data/x.bin", "\x01\x02"}, {"data/y & z.txt", "t"}}));
  struct Case {
    const char* url;
    int status;
    const char* location;
  };
  // The locations are relative to the URL asked for: from /docs/a.txt/ the step "../a.txt" gives
  // /docs/a.txt, with the query carried over.
  const Case redirects[] = {
      {"kivo://localhost/index.html", 301, "./"},
      {"kivo://localhost/docs", 301, "docs/"},
      {"kivo://localhost/docs/a.txt/?q=1", 301, "../a.txt?q=1"},
  };
  for (const auto& c : redirects) {
    Recorder rec = Get(server, c.url);
    EXPECT_EQ(rec.status, c.status) << c.url;
    EXPECT_EQ(HeaderGet(rec.h, "Location"), c.location) << c.url;
  }

  // Both ends of a range are inclusive: offsets 2, 3 and 4 of the ten bytes, hence "234".
  Recorder part = Get(server, "kivo://localhost/docs/a.txt", Header{{"Range", {"bytes=2-4"}}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "234");
  EXPECT_EQ(HeaderGet(part.h, "Content-Range"), "bytes 2-4/10");
  // Without a first offset the number counts from the end: the last three bytes, offsets 7 to 9.
  Recorder tail = Get(server, "kivo://localhost/docs/a.txt", Header{{"Range", {"bytes=-3"}}});
  EXPECT_EQ(tail.body, "789");
  // Offset 20 lies past the ten bytes, so nothing can be sent; the "*" form tells the client the
  // real length.
  Recorder beyond = Get(server, "kivo://localhost/docs/a.txt", Header{{"Range", {"bytes=20-"}}});
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(HeaderGet(beyond.h, "Content-Range"), "bytes */10");

  Recorder bin = Get(server, "kivo://localhost/data/x.bin");
  EXPECT_EQ(HeaderGet(bin.h, "Content-Type"), "application/octet-stream");  // sniffed

  Recorder list = Get(server, "kivo://localhost/data/");
  EXPECT_EQ(list.status, 200);
  EXPECT_THAT(list.body, testing::HasSubstr("<a href=\"x.bin\">x.bin</a>"));
  // The link and its text are encoded differently. In the href the space becomes %20 and the
  // ampersand is then escaped for HTML; the visible name gets the HTML escape alone.
  EXPECT_THAT(list.body, testing::HasSubstr("<a href=\"y%20&amp;%20z.txt\">y &amp; z.txt</a>"));
}

TEST(FileTrees, ValidPaths) {
  // A dot matters only as a whole element: ".b" is an ordinary name, and "." is valid by itself,
  // for the root, but not within a longer path.
  for (const char* ok : {".", "a", "a/b.txt", "a/.b"}) EXPECT_TRUE(ValidPath(ok)) << ok;
  for (const char* bad : {"", "/a", "a/", "a//b", "../a", "a/../b", "./a", "a\\b", "C:/x", "a/."}) {
    EXPECT_FALSE(ValidPath(bad)) << bad;
  }
}

}  // namespace
}  // namespace kivo::bridge
