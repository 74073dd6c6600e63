/*
 * Checks, byte for byte, the conversions between the program's transfer formats and the payloads
 * Windows programs exchange: UTF-16 text, CF_HTML, dropped-file records, bitmaps and length
 * companions. The first groups pin single converters with literal bytes. The later ones go through
 * the tables that map format names, and through renderFormat and readFormat, whose results must
 * agree with those converters. That is why their expected values may be built with htmlData,
 * dropFilesData or lengthCompanion. Everything works on strings in memory, without the clipboard
 * or the shell.
 */
#include "kivo/internal/windows/transfer_formats.h"

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "kivo/internal/windows/png_codec.h"
#include "kivo/internal/windows/bytes_test.h"

namespace kivo::windows {
namespace {

using ::testing::ElementsAreArray;
using ::testing::StartsWith;
using namespace std::string_literals;

// A 2x1 picture: red opaque, blue with alpha 128.
std::string SmallPNG() {
  // The second pixel's half alpha shows whether alpha survives a conversion. A failed encode gives
  // an empty string, because gtest's ASSERT macros cannot be used in a function that returns a
  // value.
  base::Result<std::string> png =
      encodePNG(base::Image::FromRGBA(2, 1, {255, 0, 0, 255, 0, 0, 255, 128}));
  return png.Ok() ? *png : "";
}

// Takes each unit apart by shifting, so the expected bytes do not depend on the host's byte order:
// é (0x00e9) becomes e9 00. No terminator is added; cases that need one append two zero bytes.
std::string LE(std::u16string_view units) {
  std::string out;
  for (char16_t u : units) {
    out += static_cast<char>(u & 0xff);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

// Folds value and error into one string, so a table can hold both outcomes in one column. The
// angle brackets mark an error.
std::string Describe(const base::Result<std::string>& r) {
  return r.Ok() ? *r : "<" + r.Err().Text() + ">";
}

// ---- Text ----

TEST(TransferTextTest, UTF16Bytes) {
  struct Case {
    std::string text;
    std::string want;
  };
  // Each result ends in a two-byte terminator, even for empty text. The explicit lengths are
  // needed because a string built from a plain literal stops at its first NUL. U+1F600 splits into
  // the units D83D and DE00, hence 3d d8 00 de.
  const Case cases[] = {
      {"", std::string(2, '\0')},
      {std::string("a\0b", 3), std::string("a\0b\0\0\0", 6)},  // NUL characters are dropped
      {"é", std::string("\xe9\x00\x00\x00", 4)},
      {"😀", std::string("\x3d\xd8\x00\xde\x00\x00", 6)},  // a surrogate pair
      {"a\xffz", std::string("a\0\xfd\xffz\0\0\0", 8)},   // invalid UTF-8 as U+FFFD
  };
  for (const Case& c : cases) EXPECT_EQ(utf16Bytes(c.text), c.want) << c.text;
}

TEST(TransferTextTest, OleText) {
  struct Case {
    std::string bytes;
    std::string want;
  };
  // Text may end at a NUL unit or simply at the end of the bytes. A broken surrogate costs one
  // U+FFFD and its neighbours survive: D83D followed by b (0062) is no pair, so b is kept rather
  // than swallowed.
  const Case cases[] = {
      {"", ""},
      {LE(u"héllo 😀"), "héllo 😀"},
      {LE(u"ab") + "\x63", "ab"},                              // a trailing odd byte is ignored
      {LE(u"ab") + std::string(2, '\0') + LE(u"junk"), "ab"},  // up to the first NUL unit
      {LE(u"a") + "\x3d\xd8" + LE(u"b"), "a\uFFFDb"},          // high surrogate without its pair
      {LE(u"a") + std::string("\x00\xde", 2), "a\uFFFD"},      // low surrogate alone
      {"\x3d\xd8", "\uFFFD"},                                  // high surrogate at the end
  };
  for (const Case& c : cases) EXPECT_EQ(oleText(c.bytes), c.want);
}

// ---- CF_HTML ----

TEST(HTMLFormatTest, HeaderOffsetsAreExactBytes) {
  // The header lines take 13 + 22 + 20 + 26 + 24 = 105 bytes, and ten-digit offsets keep that size
  // fixed. The opening tags and the start marker add 32, so the fragment starts at 137; the 32
  // bytes behind the empty fragment end at 169.
  const std::string empty = htmlData("");
  EXPECT_EQ(empty, std::string("Version:0.9\r\nStartHTML:0000000105\r\nEndHTML:0000000169\r\n"
                               "StartFragment:0000000137\r\nEndFragment:0000000137\r\n"
                               "<html><body><!--StartFragment--><!--EndFragment--></body></html>") +
                       '\0');
  // EndHTML leaves out the closing NUL, so the payload is one byte longer than that offset.
  EXPECT_EQ(empty.size(), 170u);

  // Offsets count UTF-8 bytes: "é😀" is 6 bytes, 2 characters and 3 UTF-16 units.
  const std::string wide = htmlData("<b>é😀</b>");
  // The fragment is 3 + 6 + 4 = 13 bytes long, which moves EndFragment to 150 and EndHTML to 182
  // while both start offsets stay put.
  EXPECT_THAT(wide, StartsWith("Version:0.9\r\nStartHTML:0000000105\r\nEndHTML:0000000182\r\n"
                               "StartFragment:0000000137\r\nEndFragment:0000000150\r\n"));
  EXPECT_EQ(wide.size(), 183u);
  EXPECT_EQ(wide.substr(105, 12), "<html><body>");
  EXPECT_EQ(wide.substr(137, 13), "<b>é😀</b>");
  EXPECT_EQ(wide[182], '\0');
  EXPECT_EQ(htmlFragment(wide), "<b>é😀</b>");
}

TEST(HTMLFormatTest, Offset) {
  struct Case {
    const char* text;
    int64_t want;
  };
  // Padding and a sign are accepted, but the number must be followed by a line end, for which a
  // lone CR is enough. The 20-digit value does not fit int64_t. A negative result is not always a
  // parse failure: -5 is returned as read, and refusing negative offsets is left to htmlFragment.
  const Case cases[] = {
      {"StartFragment:0000000137\r\n", 137},
      {"Version:0.9\nStartFragment:  00137  \nEndFragment:1\n", 137},  // spaces, leading zeros
      {"StartFragment:+5\r\n", 5},
      {"StartFragment:-5\r\n", -5},
      {"StartFragment:7\rStartFragment:9\r", 7},  // the first occurrence
      {"StartFragment:137", -1},                  // no line end
      {"StartFragment:\r\n", -1},
      {"StartFragment:1 3\r\n", -1},
      {"StartFragment:0x10\r\n", -1},
      {"StartFragment:99999999999999999999\r\n", -1},
      {"EndFragment:5\r\n", -1},  // key missing
  };
  for (const Case& c : cases) EXPECT_EQ(htmlOffset(c.text, "StartFragment:"), c.want) << c.text;
}

TEST(HTMLFormatTest, FragmentOfForeignPayloads) {
  // Another program's style: other fields, LF line ends, numbers padded with spaces and zeros.
  const std::string body =
      "<html><body>\n<!--StartFragment--><p>ü</p><!--EndFragment-->\n</body></html>";
  auto payload = [&](int64_t start, int64_t end) {
    return fmt::format(
               "Version:1.0\nStartHTML:-1\nEndHTML:-1\nStartFragment: {:05} \n"
               "EndFragment: {:05} \nSourceURL:https://example.com/\n",
               start, end) +
           body;
  };
  // Both offsets are padded to five characters, so the header has the same length for every value
  // used here and can be measured with zeros. It is 109 bytes; the fragment begins 33 bytes into
  // the body and is 9 bytes long (ü takes two), which gives start 142 and end 151.
  const int64_t head = static_cast<int64_t>(payload(0, 0).size() - body.size());
  const int64_t start = head + static_cast<int64_t>(body.find("<p>"));
  const int64_t end = head + static_cast<int64_t>(body.find("<!--EndFragment"));
  const std::string good = payload(start, end);
  EXPECT_EQ(htmlFragment(good), "<p>ü</p>");
  // Equal offsets are a valid, empty fragment, which callers can tell from the nullopt of the
  // failures below.
  EXPECT_EQ(htmlFragment(payload(start, start)), "");

  // The end offset is exclusive, so an end equal to the payload's size is still in range.
  const int64_t size = static_cast<int64_t>(good.size());
  EXPECT_EQ(htmlFragment(payload(start, size)), good.substr(static_cast<size_t>(start)));
  EXPECT_EQ(htmlFragment(payload(start, size + 1)), std::nullopt);  // beyond the data
  EXPECT_EQ(htmlFragment(payload(end, start)), std::nullopt);       // reversed
  EXPECT_EQ(htmlFragment(payload(-1, end)), std::nullopt);
  EXPECT_EQ(htmlFragment("StartFragment:1\r\n"), std::nullopt);  // no end
  EXPECT_EQ(htmlFragment(""), std::nullopt);
}

// ---- Files and lengths ----

TEST(DropFilesTest, Layout) {
  // The 20-byte DROPFILES header: the offset of the path list, the drop point and its area flag
  // left at zero, and a last field that marks the paths as UTF-16.
  const std::string header = LE32(20) + LE32(0) + LE32(0) + LE32(0) + LE32(1);
  const std::string one = dropFilesData({"C:\\a.txt"});
  EXPECT_EQ(one, header + LE(u"C:\\a.txt") + std::string(4, '\0'));
  // Eight units and a terminator for the path, then one more zero unit that ends the list: 20 + 18
  // + 2 = 40 bytes.
  EXPECT_EQ(one.size(), 20u + 2 * (8 + 1) + 2);

  const std::string wide = dropFilesData({"C:\\データ\\😀.txt", "\\\\host\\share\\b"});
  EXPECT_EQ(wide, header + LE(u"C:\\データ\\😀.txt") + std::string(2, '\0') +
                      LE(u"\\\\host\\share\\b") + std::string(4, '\0'));

  // Without a path there is no path terminator either, only the zero unit that ends the list.
  EXPECT_EQ(dropFilesData({}), header + std::string(2, '\0'));
}

TEST(LengthCompanionTest, StatesAndCutsLength) {
  // The length is stored in eight bytes, low byte first, so 100 (0x64) has its only non-zero byte
  // in front. The next check gives every byte its own value to pin the whole order.
  EXPECT_EQ(lengthCompanion(100), std::string("\x64\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(lengthCompanion(0x0102030405060708), "\x08\x07\x06\x05\x04\x03\x02\x01");
  EXPECT_EQ(lengthCompanionName("image/png"), "Kivo.Transfer.Length:image/png");

  struct Case {
    std::string companion;
    size_t want;
  };
  // A stated length can only shorten the data. Zero is a real length that empties it, unlike an
  // empty companion, which leaves all 112 bytes.
  const Case cases[] = {
      {lengthCompanion(100), 100},
      {lengthCompanion(112), 112},
      {lengthCompanion(0), 0},
      {lengthCompanion(100) + "extra", 100},     // only the first 8 bytes count
      {lengthCompanion(200), 112},               // more than there is: left whole
      {lengthCompanion(100).substr(0, 7), 112},  // too short: left whole
      {"", 112},
  };
  for (const Case& c : cases) {
    std::string bytes(112, 'x');
    applyLengthCompanion(bytes, c.companion);
    EXPECT_EQ(bytes.size(), c.want);
  }
}

// ---- Format names and tables ----

TEST(FormatNamesTest, ReservedAndReadable) {
  struct Case {
    std::string name;
    bool reserved;
    bool readable;
  };
  // Reserved and readable are separate questions: the drag-session name is both, while a length
  // companion is reserved and not readable. The companion prefix is matched with its exact case,
  // and counts even with nothing after it. Empty names and names with CR, LF or NUL are unreadable
  // without being reserved.
  const Case cases[] = {
      {"text/plain", false, true},
      {"application/x-kivo-drag-session", true, true},
      {"DataObject", true, true},
      {"Ole Private Data", true, true},
      {"Kivo.Transfer.Length:text/plain", true, false},
      {"Kivo.Transfer.Length:", true, false},
      {"kivo.transfer.length:x", false, true},
      {"", false, false},
      {"a\nb", false, false},
      {"a\rb", false, false},
      {std::string("a\0b", 3), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isReservedClipboardFormat(c.name), c.reserved) << c.name;
    EXPECT_EQ(isReadableFormatName(c.name), c.readable) << c.name;
  }
}

TEST(FormatNamesTest, TransferFormatOfWindowsFormat) {
  struct Case {
    uint16_t id;
    const char* registered;
    const char* want;
  };
  // The ids from 0xc001 up are arbitrary picks from the range Windows uses for registered formats;
  // there the name alone decides. "HTML Format" matches in either case, and a name without a
  // mapping passes through unchanged, as UniformResourceLocator without the W does.
  const Case cases[] = {
      {cfUnicodeText, "", "text/plain"},
      {cfHDrop, "", "application/x-kivo-file-list"},
      {cfDIB, "", ""},  // only the clipboard reads bitmaps, as "image/png" of its own
      {cfDIBV5, "", ""},
      {1, "", ""},  // CF_TEXT
      {0xc001, "HTML Format", "text/html"},
      {0xc001, "html format", "text/html"},
      {0xc002, "PNG", "image/png"},
      {0xc003, "Rich Text Format", "text/rtf"},
      {0xc004, "UniformResourceLocatorW", "text/uri-list"},
      {0xc005, "UniformResourceLocator", "UniformResourceLocator"},
      {0xc006, "text/plain", "text/plain"},
      {0xc007, "application/x-thing", "application/x-thing"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(transferFormatName(c.id, c.registered), c.want) << c.registered;
}

// Flattens each offered format to its name, or its number when predefined, and the way it is
// rendered, such as "13 UnicodeText", so a mismatch prints readable rows.
std::vector<std::string> Offered(std::string_view format, bool clipboard) {
  // Indexed by the numeric value of Rendering, so the order must follow that enum. A new
  // enumerator needs its entry here, or the lookup picks a wrong name or runs past the end.
  static const char* const kHow[] = {"Raw", "Length", "DIB", "HTML", "UnicodeText", "URL", "HDrop"};
  std::vector<std::string> out;
  for (const OfferedFormat& f : offeredFormats(format, clipboard)) {
    out.push_back((f.Predefined ? std::to_string(f.Predefined) : f.Registered) + " " +
                  kHow[static_cast<int>(f.How)]);
  }
  return out;
}

TEST(WritingTableTest, OfferedFormats) {
  struct Case {
    const char* format;
    bool clipboard;
    std::vector<std::string> want;
  };
  // Order counts, since ElementsAreArray compares by position: the raw bytes under the format's
  // own name come first, the Windows conversions later. Only the rows for the clipboard carry a
  // length companion, directly after the raw entry, and a bitmap.
  const Case cases[] = {
      {"text/plain", false, {"text/plain Raw", "13 UnicodeText"}},
      {"text/plain",
       true,
       {"text/plain Raw", "Kivo.Transfer.Length:text/plain Length", "13 UnicodeText"}},
      {"image/png", false, {"image/png Raw", "PNG Raw"}},
      {"image/png",
       true,
       {"image/png Raw", "Kivo.Transfer.Length:image/png Length", "PNG Raw", "8 DIB"}},
      {"text/html", false, {"text/html Raw", "HTML Format HTML"}},
      {"text/uri-list", false, {"text/uri-list Raw", "UniformResourceLocatorW URL"}},
      {"application/x-kivo-file-list", false, {"application/x-kivo-file-list Raw", "15 HDrop"}},
      {"text/rtf", false, {"text/rtf Raw"}},
      {"application/x-thing",
       true,
       {"application/x-thing Raw", "Kivo.Transfer.Length:application/x-thing Length"}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(Offered(c.format, c.clipboard), ElementsAreArray(c.want))
        << c.format << " " << c.clipboard;
  }
}

TEST(WritingTableTest, RenderedPayloads) {
  base::Result<transfer::Data> files = transfer::FileData({"C:\\a.txt"});
  ASSERT_TRUE(files.Ok());
  // Plain text sits in two items to show that the texts are joined by a line feed. The URI list
  // puts a comment, a blank line and padding before the URL that has to come out, and a second URL
  // behind it that must not.
  std::vector<transfer::Item> items = {
      transfer::NewItem(
          transfer::Bytes("text/plain", "héllo"), transfer::Bytes("text/html", "<b>é</b>"),
          transfer::Bytes("text/uri-list", "# comment\r\n\r\n  http://x/  \r\nhttp://y/"),
          transfer::Bytes("image/png", SmallPNG())),
      transfer::NewItem(transfer::Bytes("text/plain", "world"))};
  items.push_back(files->Items().front());
  const transfer::Data data = transfer::New(items);

  struct Case {
    const char* format;
    Rendering how;
    std::string want;
  };
  // Length counts the bytes of the joined UTF-8 text, 6 + 1 + 5 = 12, not its 11 characters. No
  // item has text/rtf, which is an error and not an empty payload.
  const Case cases[] = {
      {"text/plain", Rendering::Raw, "héllo\nworld"},
      {"text/plain", Rendering::UnicodeText, LE(u"héllo\nworld") + std::string(2, '\0')},
      {"text/plain", Rendering::Length, lengthCompanion(12)},
      {"text/html", Rendering::HTML, htmlData("<b>é</b>")},
      {"text/uri-list", Rendering::URL, LE(u"http://x/") + std::string(2, '\0')},
      {"application/x-kivo-file-list", Rendering::HDrop, dropFilesData({"C:\\a.txt"})},
      {"image/png", Rendering::Raw, SmallPNG()},
      {"text/rtf", Rendering::Raw, "<transfer: representation unavailable>"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Describe(renderFormat(data, c.format, c.how)), c.want) << c.format;

  // The clipboard's bitmap: blue, green, red and the picture's own alpha, top row first.
  base::Result<std::string> dib = renderFormat(data, "image/png", Rendering::DIB);
  ASSERT_TRUE(dib.Ok()) << dib.Err().Text();
  // Skips the 40-byte bitmap header. The half-transparent blue stays ff next to alpha 80, so
  // colours are not premultiplied.
  EXPECT_EQ(dib->substr(40), "\x00\x00\xff\xff\xff\x00\x00\x80"s);
}

TEST(WritingTableTest, RenderingFailures) {
  // A list without a URL gives the same error as a format that no item has.
  const transfer::Data commentsOnly =
      transfer::New(transfer::NewItem(transfer::Bytes("text/uri-list", "# nothing\r\n")));
  EXPECT_EQ(Describe(renderFormat(commentsOnly, "text/uri-list", Rendering::URL)),
            "<transfer: representation unavailable>");

  // The supplier's error must come out unchanged, even for Length, which needs the data to measure
  // it. The bitmap needs the PNG decoded first, so that failure carries the codec's prefix.
  const transfer::Data failing = transfer::New(transfer::NewItem(
      transfer::Lazy("text/plain",
                     [] { return base::Result<std::string>(base::Error("disk gone")); }),
      transfer::Bytes("image/png", "not a png")));
  EXPECT_EQ(Describe(renderFormat(failing, "text/plain", Rendering::UnicodeText)), "<disk gone>");
  EXPECT_EQ(Describe(renderFormat(failing, "text/plain", Rendering::Length)), "<disk gone>");
  EXPECT_THAT(Describe(renderFormat(failing, "image/png", Rendering::DIB)), StartsWith("<png: "));
}

// ---- Reading ----

TEST(ReadingTest, ConvertedPayloads) {
  // A 1x1 uncompressed bitmap of 32 bits per pixel. The fields written here fill 20 bytes and
  // resize pads the header to its stated 124, so it has to run before the pixel is appended.
  std::string dibV5 = LE32(124) + LE32(1) + LE32(1) + std::string("\x01\x00\x20\x00", 4) + LE32(0);
  dibV5.resize(124, '\0');
  dibV5 += "\x1e\x14\x0a\x28";  // blue, green, red, alpha

  struct Case {
    const char* name;
    uint16_t id;
    const char* registered;
    std::string bytes;
    std::string want;
  };
  // Several payloads carry bytes behind their content, as global memory can. Converted formats cut
  // them at the NUL unit or the stated offsets, while a raw format keeps even its trailing NUL.
  const Case cases[] = {
      {"text", cfUnicodeText, "", LE(u"hé😀") + std::string(2, '\0') + "junk\x01", "hé😀"},
      {"URL", 0xc001, "UniformResourceLocatorW", LE(u"http://x/") + std::string(4, '\0'),
       "http://x/"},
      {"HTML", 0xc002, "HTML Format", htmlData("<i>ü</i>") + std::string(7, '\0'), "<i>ü</i>"},
      {"bad HTML", 0xc002, "HTML Format", "Version:0.9\r\nStartFragment:5\r\nEndFragment:999\r\n",
       "<kivo: invalid CF_HTML clipboard data>"},
      {"bad bitmap", cfDIB, "", "BM", "<kivo: cannot convert clipboard bitmap>"},
      {"own format", 0xc003, "text/plain", std::string("raw\0", 4), std::string("raw\0", 4)},
      {"rich text", 0xc004, "Rich Text Format", "{\\rtf1}", "{\\rtf1}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Describe(readFormat(c.id, c.registered, c.bytes)), c.want) << c.name;
  }

  // Compares decoded pixels, because the PNG bytes depend on the encoder. The stored 1e 14 0a 28
  // is blue 30, green 20, red 10, alpha 40, hence 10, 20, 30, 40 in RGBA order.
  base::Result<std::string> png = readFormat(cfDIBV5, "", dibV5);
  ASSERT_TRUE(png.Ok()) << png.Err().Text();
  base::Result<base::Image> img = decodePNG(*png, 1 << 20);
  ASSERT_TRUE(img.Ok());
  EXPECT_EQ(*img->Pix, std::vector<uint8_t>({10, 20, 30, 40}));
}

TEST(ReadingTest, DroppedFiles) {
  // Both formats give the same text, with CRLF between the URLs and none after the last. One
  // relative path fails the whole list instead of being skipped.
  EXPECT_EQ(Describe(readDroppedFiles({"C:\\a.txt", "D:\\b"}, "application/x-kivo-file-list")),
            "file:///C:/a.txt\r\nfile:///D:/b");
  EXPECT_EQ(Describe(readDroppedFiles({"C:\\a.txt", "D:\\b"}, "text/uri-list")),
            "file:///C:/a.txt\r\nfile:///D:/b");
  EXPECT_EQ(Describe(readDroppedFiles({"C:\\a.txt", "relative"}, "text/uri-list")),
            "<transfer: file path must be absolute: \"relative\">");
  EXPECT_EQ(Describe(readDroppedFiles({}, "text/uri-list")),
            "<transfer: representation unavailable>");
}

TEST(ReadingTest, DragSessionToken) {
  // Only NULs at the end are padding; one inside the token is kept.
  EXPECT_EQ(dragSessionToken("ABCDEFGHJKMNPQRS"), "ABCDEFGHJKMNPQRS");
  EXPECT_EQ(dragSessionToken(std::string("ABCDEFGHJKMN\0\0\0\0", 16)), "ABCDEFGHJKMN");
  EXPECT_EQ(dragSessionToken(std::string("AB\0CD\0", 6)), std::string("AB\0CD", 5));
  EXPECT_EQ(dragSessionToken(std::string(4, '\0')), "");
}

}  // namespace
}  // namespace kivo::windows
