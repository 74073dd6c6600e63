/*
 * Pins down how transfer data behaves when it is built, read, copied and converted. Most tests
 * build items from ready bytes or lazy providers, combine them with New, and read back by format,
 * either directly or through ReadOr, which turns failures into comparable text. Counters captured
 * by the providers show when a provider really runs, so the caching shared by copies can be told
 * from the fresh start a snapshot makes. Later tests take the same data through the URL and file
 * path conversions, and the last one checks how an operation is chosen from an offer.
 */
#include "kivo/transfer/transfer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "base/strconv.h"

namespace kivo::transfer {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;

// Puts an error's text in angle brackets so that one string comparison covers both outcomes: a
// missing format gives "<transfer: representation unavailable>", which a table row can list like
// any other result.
std::string ReadOr(const Data& d, std::string_view format) {
  base::Result<std::string> r = d.Read(format);
  return r.Ok() ? *r : "<" + r.Err().Text() + ">";
}

// Misuse ends the process instead of returning an error. EXPECT_DEATH runs each statement in a
// child process and matches the pattern against its stderr, so the later checks still run.
TEST(TransferDeathTest, MisuseStops) {
  EXPECT_DEATH(Bytes("", "x"), "transfer: invalid format");
  EXPECT_DEATH(Bytes("text/plain\n", "x"), "transfer: invalid format");
  // The explicit length of 3 keeps the embedded NUL. Built from a plain C string, the format would
  // end at "a".
  EXPECT_DEATH(Lazy(std::string_view("a\0b", 3), [] { return base::Result<std::string>(""); }),
               "transfer: invalid format");
  // A format may occur once per item. Separate items may share one, as the read test below relies
  // on.
  EXPECT_DEATH(NewItem(Bytes("text/plain", "a"), Bytes("text/plain", "b")),
               "transfer: invalid or duplicate representation");
  EXPECT_DEATH(NewItem(Representation()), "transfer: invalid or duplicate representation");
}

TEST(TransferTest, ReadJoinsTextAndListsButNotOtherFormats) {
  struct Case {
    const char* format;
    std::string want;
  };
  // Plain text is offered by the first and third items, PNG by the first two and HTML by the third
  // alone, so the cases cover joining, taking the first, and a single source.
  const Data d = New(NewItem(Bytes("text/plain", "a"), Bytes("text/uri-list", "http://a"),
                             Bytes("image/png", "png1"), Bytes(kFileList, "file:///C:/a")),
                     NewItem(Bytes("image/png", "png2")),
                     NewItem(Bytes("text/uri-list", "http://b"), Bytes("text/plain", "b"),
                             Bytes(kFileList, "file:///C:/b"), Bytes("text/html", "<b>")));
  const Case cases[] = {
      {"text/plain", "a\nb"},
      {"text/uri-list", "http://a\r\nhttp://b"},
      {"application/x-kivo-file-list", "file:///C:/a\r\nfile:///C:/b"},
      {"image/png", "png1"},
      {"text/html", "<b>"},  // one offering item: as it is
      {"text/rtf", "<transfer: representation unavailable>"},
      {"TEXT/PLAIN", "<transfer: representation unavailable>"},  // formats match exactly
  };
  // Text is joined with "\n" and the two list formats with "\r\n". For PNG the first item's bytes
  // win, since joined images would not decode.
  for (const Case& c : cases) EXPECT_EQ(ReadOr(d, c.format), c.want) << c.format;
  // Formats come in order of first appearance without repeats. HTML is last because only the third
  // item brings it.
  EXPECT_THAT(d.Formats(), ElementsAre("text/plain", "text/uri-list", "image/png", kFileList, "text/html"));
  EXPECT_THAT(Data().Formats(), IsEmpty());
  EXPECT_TRUE(Data().Read("text/plain").Err().Is(ErrRepresentationUnavailable));
}

TEST(TransferTest, ProviderRunsOnceForAllCopiesAndKeepsItsError) {
  int calls = 0;
  const base::Error failure("no pixels");
  Data d = New(NewItem(Lazy("image/png", [&]() -> base::Result<std::string> {
    ++calls;
    return failure;
  })));
  Data copy = d;
  // Reading the original, the copy and the original again would raise the counter if the copy kept
  // its own result, or if a failure were not remembered.
  for (const Data* p : {&d, &copy, &d}) {
    base::Result<std::string> r = p->Read("image/png");
    ASSERT_FALSE(r.Ok());
    EXPECT_TRUE(r.Err().Is(failure));
  }
  EXPECT_EQ(calls, 1);

  int text_calls = 0;
  Data text = New(NewItem(Lazy("text/plain", [&]() -> base::Result<std::string> {
    ++text_calls;
    return std::string("made");
  })));
  EXPECT_EQ(ReadOr(text, "text/plain"), "made");
  EXPECT_EQ(ReadOr(text, "text/plain"), "made");
  EXPECT_EQ(text_calls, 1);
  // A snapshot runs the provider again, whatever the source has read.
  Data snap = text.Snapshot();
  EXPECT_EQ(ReadOr(snap, "text/plain"), "made");
  EXPECT_EQ(text_calls, 2);
}

TEST(TransferTest, ThrowingProviderReadsAsPanicked) {
  Data d = New(NewItem(Lazy("text/plain", []() -> base::Result<std::string> {
    throw std::runtime_error("boom");
  })));
  // The second read must give the same error as the first, so the outcome of a throwing provider
  // is stable too.
  for (int i = 0; i < 2; ++i) {
    base::Result<std::string> r = d.Read("text/plain");
    ASSERT_FALSE(r.Ok());
    EXPECT_TRUE(r.Err().Is(ErrProviderPanicked));
    EXPECT_EQ(r.Err().Text(), "transfer: provider panicked: boom");
  }
  // A payload's read stops at the first failing item.
  Data two = New(NewItem(Bytes("text/plain", "a")), d.Items()[0]);
  // The "a" of the first item is not returned as a partial result. The closing ">" comes from
  // ReadOr and shows that the whole read failed.
  EXPECT_THAT(ReadOr(two, "text/plain"), EndsWith("panicked: boom>"));
}

TEST(TransferTest, ConcurrentFirstReadsShareOneProviderCall) {
  // Atomic because a second provider call, the very thing tested for, would come from another
  // thread and must be counted without a data race.
  std::atomic<int> calls{0};
  Data d = New(NewItem(Lazy("text/plain", [&]() -> base::Result<std::string> {
    calls++;
    // Keeps the first call running long enough for the other readers to arrive during it, rather
    // than after its result is stored.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return std::string("once");
  })));
  std::vector<std::string> got(4);
  std::vector<std::thread> readers;
  for (size_t i = 0; i < got.size(); ++i) {
    // The index is captured by value, so each thread writes its own slot of a vector that is
    // already at full size.
    readers.emplace_back([&, i] { got[i] = ReadOr(d, "text/plain"); });
  }
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_THAT(got, ElementsAre("once", "once", "once", "once"));
}

TEST(TransferTest, MaterializeKeepsWantedFormatsAsBytes) {
  int calls = 0;
  Data d = New(NewItem(Bytes("text/plain", "a"), Lazy("text/html", [&]() -> base::Result<std::string> {
                         ++calls;
                         return std::string("<a>");
                       })),
               NewItem(Bytes("image/png", "png")));
  // The request names HTML first, yet the result below lists plain text first: the item's order is
  // kept, not the caller's.
  base::Result<Data> m = d.Materialize({"text/html", "text/plain"});
  ASSERT_TRUE(m.Ok());
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(m->Items().size(), 1u);  // the image item offers neither format
  EXPECT_THAT(m->Items()[0].Formats(), ElementsAre("text/plain", "text/html"));
  // Its snapshot holds bytes: the provider never runs again.
  EXPECT_EQ(ReadOr(m->Snapshot(), "text/html"), "<a>");
  EXPECT_EQ(calls, 1);

  // With no item offering a wanted format the call fails instead of giving empty data. A
  // provider's own error is passed on unchanged.
  EXPECT_TRUE(d.Materialize({"text/rtf"}).Err().Is(ErrRepresentationUnavailable));
  const base::Error failure("gone");
  Data failing = New(NewItem(Lazy("text/plain", [&]() -> base::Result<std::string> { return failure; })));
  EXPECT_TRUE(failing.Materialize({"text/plain"}).Err().Is(failure));
}

TEST(TransferTest, URLsSkipCommentsAndBlankLines) {
  // The two items mix "\r\n" and "\n" line ends and put spaces or a tab around the URLs, so
  // splitting and trimming are both checked.
  Data d = New(NewItem(Bytes("text/uri-list", "# a comment\r\n  https://example.com/a \r\n\r\n")),
               NewItem(Bytes("text/uri-list", "\thttp://b\n#x")));
  base::Result<std::vector<std::string>> urls = d.URLs();
  ASSERT_TRUE(urls.Ok());
  EXPECT_THAT(*urls, ElementsAre("https://example.com/a", "http://b"));
  EXPECT_TRUE(TextData("x").URLs().Err().Is(ErrRepresentationUnavailable));
}

TEST(TransferTest, FilesKeepOnlyAbsoluteLocalPaths) {
  struct Case {
    const char* line;
    std::vector<std::string> want;
  };
  // A line that yields no local path is dropped, not reported. The fragment is cut before percent
  // decoding: "a%23b.txt#frag" loses "#frag" but keeps the decoded "#" in its name.
  const Case cases[] = {
      {"file:///C:/x", {"C:\\x"}},
      {"file://localhost/C:/x", {"C:\\x"}},
      {"FILE:///c:/Program%20Files/a.txt", {"c:\\Program Files\\a.txt"}},
      {"file:///C:/a%23b.txt#frag", {"C:\\a#b.txt"}},
      {"file:////server/share/x", {"\\\\server\\share\\x"}},
      {"file://server/share/x", {}},     // another host
      {"file://LOCALHOST/C:/x", {}},     // only "localhost" exactly
      {"file://localhost:80/C:/x", {}},  // nor with a port
      {"file://me@/C:/x", {"C:\\x"}},       // user information is no host
      {"file://m%zz@/C:/x", {}},          // but it must be well-formed
      {"https://example.com/C:/x", {}},
      {"file:relative/x", {}},
      {"file:///relative", {}},  // not a drive or UNC path
      {"file:///C:", {}},
      {"file:///C:/a%00b", {}},
      {"file:///C:/a%zz", {}},
      {" file:///C:/x", {}},  // file list lines are not trimmed
      {"", {}},
  };
  for (const Case& c : cases) {
    Data d = New(NewItem(Bytes(kFileList, c.line)));
    base::Result<std::vector<std::string>> files = d.Files();
    ASSERT_TRUE(files.Ok()) << c.line;
    EXPECT_EQ(*files, c.want) << c.line;
  }
}

TEST(TransferTest, FilesFallBackToTheURLListOnlyWhenThereIsNoFileList) {
  // Unlike file list lines, URL list lines are trimmed, and the https entry is passed over.
  Data urls = New(NewItem(Bytes("text/uri-list", "# x\r\n file:///D:/y \r\nhttps://a/b")));
  EXPECT_THAT(*urls.Files(), ElementsAre("D:\\y"));

  const base::Error failure("clipboard busy");
  // The provider's error must come through even though the URL list beside it could supply D:\y.
  Data failing = New(NewItem(Lazy(kFileList, [&]() -> base::Result<std::string> { return failure; }),
                             Bytes("text/uri-list", "file:///D:/y")));
  EXPECT_TRUE(failing.Files().Err().Is(failure));
  EXPECT_TRUE(TextData("C:\\x").Files().Err().Is(ErrRepresentationUnavailable));
}

TEST(TransferTest, FileDataWritesFileURLsBothWays) {
  // "#" has to become %23 or it would start a fragment on the way back. A UNC path gets four
  // slashes after "file:", and d:/y returns with a backslash.
  base::Result<Data> d = FileData({"C:\\Users\\a b\\#1.txt", "\\\\server\\share\\x", "d:/y"});
  ASSERT_TRUE(d.Ok()) << d.Err().Text();
  ASSERT_EQ(d->Items().size(), 3u);
  EXPECT_THAT(d->Items()[0].Formats(), ElementsAre(kFileList, "text/uri-list"));
  EXPECT_EQ(*d->Items()[0].Read("text/uri-list"), "file:///C:/Users/a%20b/%231.txt");
  EXPECT_EQ(ReadOr(*d, kFileList),
            "file:///C:/Users/a%20b/%231.txt\r\nfile:////server/share/x\r\nfile:///d:/y");
  EXPECT_THAT(*d->Files(), ElementsAre("C:\\Users\\a b\\#1.txt", "\\\\server\\share\\x", "d:\\y"));

  // One bad path fails the whole call although C:\ok is fine. "C:a.txt" is relative to the drive's
  // current directory, and the length of 6 keeps the NUL in the last path.
  for (std::string bad : std::vector<std::string>{"a.txt", "C:a.txt", "/home/a", "", std::string("C:\\a\0b", 6)}) {
    base::Result<Data> r = FileData({"C:\\ok", bad});
    ASSERT_FALSE(r.Ok()) << bad;
    EXPECT_EQ(r.Err().Text(), "transfer: file path must be absolute: " + base::strconv::Quote(bad));
  }
}

TEST(TransferTest, Negotiate) {
  struct Case {
    Operation offered, suggested, allowed, want;
  };
  const Case cases[] = {
      {Copy | Move, Move, 0, Copy},  // 0 allows copy only
      {Copy | Move, Move, Move, Move},
      {Move, Move, 0, 0},
      {Copy | Move, Copy | Move, Copy | Move, Copy},  // a suggestion of both is no suggestion
      {Copy | Move, 0, Move | 4, Move},
      {Move, 0, Copy | Move, Move},
      {Copy, Move, Copy | Move, Copy},
      {0, Copy, Copy, 0},
  };
  // A suggestion counts only if it is a single operation that is both offered and allowed.
  // Otherwise copy is preferred when possible, then move, and 0 means nothing fits.
  for (const Case& c : cases) {
    EXPECT_EQ(Negotiate(Offer{{}, c.offered, c.suggested}, c.allowed), c.want)
        << int(c.offered) << " " << int(c.suggested) << " " << int(c.allowed);
  }
  EXPECT_EQ(Allowed(0), Copy);
  EXPECT_EQ(Allowed(0xff), Copy | Move);
  // An unknown bit is masked off, but the argument was not 0, so the copy default does not apply
  // and nothing is allowed.
  EXPECT_EQ(Allowed(4), 0);
}

}  // namespace
}  // namespace kivo::transfer
