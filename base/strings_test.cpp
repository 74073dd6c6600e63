/*
 * Checks the string helpers on small examples and around block edges, then base64 in both
 * alphabets, encoding and decoding each case and refusing malformed input.
 */
#include "base/strings.h"

#include <gtest/gtest.h>

#include "base/base64.h"

namespace base {
namespace {

using V = std::vector<std::string_view>;

TEST(Strings, GoSemantics) {
  EXPECT_EQ(strings::TrimSpace("\u3000 \t x y \n\u00a0"), "x y");
  // The invalid byte stops trimming from the left, but the space after it still goes.
  EXPECT_EQ(strings::TrimSpace("\xff "), "\xff");
  EXPECT_EQ(strings::Split("", ","), V{""});
  // The parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(strings::Split("a,,b", ","), (V{"a", "", "b"}));
  EXPECT_EQ(strings::Split("h\xc3\xa9", ""), (V{"h", "\xc3\xa9"}));
  EXPECT_EQ(strings::SplitN("a:b:c", ":", 2), (V{"a", "b:c"}));
  EXPECT_EQ(strings::Fields("  a \u2003b\n"), (V{"a", "b"}));
  auto cut = strings::Cut("key=value=x", "=");
  EXPECT_TRUE(cut.found);
  EXPECT_EQ(cut.before, "key");
  EXPECT_EQ(cut.after, "value=x");
  EXPECT_EQ(strings::ReplaceAll("aaa", "a", "bb"), "bbbbbb");
  EXPECT_EQ(strings::ReplaceAll("ab", "", "-"), "-a-b-");
  EXPECT_EQ(strings::Join(V{"a", "b"}, ", "), "a, b");
  EXPECT_EQ(strings::Trim("--x-", "-"), "x");
}

// The shared start is found to the byte wherever the texts part: before, on and after the
// block edges the comparison steps over, and when one text is the start of the other.
TEST(Strings, SharedPrefixEndsWhereTheTextsPart) {
  const std::string text(3000, 'a');
  for (size_t part : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{1023}, size_t{1024},
                      size_t{1025}, size_t{2047}, size_t{2999}}) {
    std::string other = text;
    other[part] = 'b';
    EXPECT_EQ(strings::SharedPrefix(text, other), part);
    // Here one text ends exactly at part, so the length limit stops the count, not a differing
    // byte.
    EXPECT_EQ(strings::SharedPrefix(std::string_view(text).substr(0, part), other), part);
  }
  EXPECT_EQ(strings::SharedPrefix(text, text), text.size());
  EXPECT_EQ(strings::SharedPrefix("", text), 0u);
}

// The bytes fb ff give the sextets 62, 63 and 60, so the two alphabets differ in the first two
// characters. The URL form is used without padding.
TEST(Base64, RoundTripAndStrictDecoding) {
  struct {
    std::string in, std, url;
  } cases[] = {
      {"", "", ""}, {"f", "Zg==", "Zg"}, {"fo", "Zm8=", "Zm8"}, {"foo", "Zm9v", "Zm9v"},
      {"\xfb\xff", "+/8=", "-_8"},
  };
  for (const auto& c : cases) {
    auto p = reinterpret_cast<const uint8_t*>(c.in.data());
    EXPECT_EQ(base64::Encode(p, c.in.size()), c.std);
    EXPECT_EQ(base64::EncodeURL(p, c.in.size(), false), c.url);
    auto back = base64::Decode(c.std);
    ASSERT_TRUE(back.Ok()) << c.std;
    EXPECT_EQ(std::string(back->begin(), back->end()), c.in);
    auto url = base64::DecodeURL(c.url, false);
    ASSERT_TRUE(url.Ok()) << c.url;
    EXPECT_EQ(std::string(url->begin(), url->end()), c.in);
  }
  // The missing second '=' is reported at the end of the input, offset 3.
  EXPECT_EQ(base64::Decode("Zg=").Err().Text(), "illegal base64 data at input byte 3");
  // One byte fills only the top two bits of the second character. 'h' is 33, so its unused low
  // bits are not zero as they are in 'g', 32.
  EXPECT_EQ(base64::Decode("Zh==").Err().Text(), "illegal base64 data at input byte 1");
  EXPECT_EQ(base64::Decode("Zm9v Zg==").Err().Text(), "illegal base64 data at input byte 4");
  EXPECT_FALSE(base64::Decode("Z===").Ok());
  EXPECT_FALSE(base64::Decode("Zg==Zg==").Ok());
}

}  // namespace
}  // namespace base
