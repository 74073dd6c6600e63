/*
 * Checks that keys parse only from well-formed text and that a signature holds only for its own
 * key and file. Each rejected case must also give the exact error text, so a change of wording
 * fails here.
 */
#include "kivo/internal/update/signature.h"

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "kivo/internal/update/fixtures_test.h"

namespace kivo::update {
namespace {

using fixtures::Signer;

// The raw digest bytes and not their hex form, as download passes them to Verify.
std::string Digest(std::string_view content) {
  base::Sha256Digest d = base::SHA256(content);
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

TEST(Signature, ParsePublicKey) {
  Signer signer;
  const std::string good = signer.PublicKeyText();
  EXPECT_TRUE(ParsePublicKey(good).Ok());
  EXPECT_TRUE(ParsePublicKey(" " + good + "\n").Ok());
  // 32 bytes encode to 44 characters ending in one "=", so cutting the last character removes the
  // padding. The last text swaps one character for "*", which is outside the base64 alphabet.
  const std::string bad[] = {
      base::base64::Encode(std::string(31, 'k')),  // 31 bytes
      base::base64::Encode(std::string(33, 'k')),
      good.substr(0, good.size() - 1),             // padding missing
      "",
      good.substr(0, 20) + "*" + good.substr(21),
  };
  for (const std::string& text : bad) {
    base::Result<PublicKey> key = ParsePublicKey(text);
    ASSERT_FALSE(key.Ok()) << text;
    EXPECT_EQ(key.Err().Text(), "invalid update public key");
  }
}

TEST(Signature, VerifyAcceptsOnlyTheAppsKeyOverTheExactFile) {
  Signer signer, other;
  const std::string file = "the new application, packed";
  const PublicKey key = *ParsePublicKey(signer.PublicKeyText());
  const std::string sig = signer.SignFile(file);
  EXPECT_TRUE(Verify(key, Digest(file), sig).Ok());

  std::vector<uint8_t> raw = *base::base64::Decode(sig);
  // Flipping one bit keeps the length at 64, so this case gets past the length check and fails in
  // the verification itself.
  raw[10] ^= 1;
  const std::string tampered_sig = base::base64::Encode(raw.data(), raw.size());
  struct Case {
    const char* name;
    PublicKey key;
    std::string message;
    std::string signature;
  };
  // The truncated case has 63 bytes and stops at the length check. The last case signs the file's
  // own bytes, which shows that the signature must cover the digest.
  const Case cases[] = {
      {"another key", *ParsePublicKey(other.PublicKeyText()), Digest(file), sig},
      {"signed by another key", key, Digest(file), other.SignFile(file)},
      {"tampered file", key, Digest(file + " "), sig},
      {"tampered signature", key, Digest(file), tampered_sig},
      {"truncated signature", key, Digest(file), base::base64::Encode(raw.data(), 63)},
      {"signature not base64", key, Digest(file), "not base64!"},
      {"empty signature", key, Digest(file), ""},
      {"the file itself signed, not its digest", key, Digest(file), signer.SignMessage(file)},
  };
  for (const Case& c : cases) {
    base::Status s = Verify(c.key, c.message, c.signature);
    ASSERT_FALSE(s.Ok()) << c.name;
    EXPECT_EQ(s.Err().Text(), "the update is not signed with the app's key") << c.name;
  }
}

}  // namespace
}  // namespace kivo::update
