// Random identifiers, their encodings and SHA-256.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/base32.h"
#include "base/hex.h"
#include "base/random.h"
#include "base/sha256.h"

namespace base {
namespace {

TEST(Hex, HighNibbleFirstLowerCase) {
  const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(HexEncode(bytes, sizeof bytes), "000fa5ff");
  EXPECT_EQ(HexEncode(bytes, 0), "");
}

TEST(Random, HexIdsAreFreshAndWellFormed) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string id = RandomHex(12);
    ASSERT_EQ(id.size(), 24u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 50u);
  // Every byte value turns up in a large draw: the bytes are not, say, all zero or ASCII.
  std::string many(4096, '\0');
  RandomBytes(many.data(), many.size());
  std::set<unsigned char> values(many.begin(), many.end());
  EXPECT_GT(values.size(), 200u);
  // The system hands out a few hundred bytes a call: the draw's end is filled as well.
  EXPECT_NE(many.substr(many.size() - 300), std::string(300, '\0'));
}

// The test vectors of RFC 4648, section 10.
TEST(Base32, RFC4648Vectors) {
  struct Case {
    const char *in, *padded, *bare;
  } cases[] = {
      {"", "", ""},
      {"f", "MY======", "MY"},
      {"fo", "MZXQ====", "MZXQ"},
      {"foo", "MZXW6===", "MZXW6"},
      {"foob", "MZXW6YQ=", "MZXW6YQ"},
      {"fooba", "MZXW6YTB", "MZXW6YTB"},
      {"foobar", "MZXW6YTBOI======", "MZXW6YTBOI"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base32Encode(c.in), c.padded) << c.in;
    EXPECT_EQ(Base32Encode(c.in, false), c.bare) << c.in;
  }
  EXPECT_EQ(Base32Encode(std::string(16, '\xff'), false), std::string(25, '7') + "4");  // a 26th character carries the last 3 bits
}

TEST(Sha256, KnownDigestsWholeAndIncremental) {
  EXPECT_EQ(SHA256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(SHA256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  const std::string long_input = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  Sha256 h;
  for (char c : long_input) h.Update(&c, 1);
  EXPECT_EQ(h.FinalHex(), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // Final starts the hasher over.
  h.Update("abc");
  Sha256Digest d = h.Final();
  EXPECT_EQ(HexEncode(d.data(), d.size()), SHA256Hex("abc"));

  Sha256 million;
  std::string chunk(1000, 'a');
  for (int i = 0; i < 1000; ++i) million.Update(chunk);
  EXPECT_EQ(million.FinalHex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
}  // namespace base
