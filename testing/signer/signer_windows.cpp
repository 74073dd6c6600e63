// The test signer on libgcrypt, the library that checks the signatures on Windows.
#include "testing/signer/signer.h"

#include <gcrypt.h>
#include <gtest/gtest.h>

#include <cstring>

#include "base/base64.h"

namespace testing_support {
namespace {

struct Sexp {
  gcry_sexp_t p = nullptr;
  Sexp() = default;
  explicit Sexp(gcry_sexp_t s) : p(s) {}
  ~Sexp() { gcry_sexp_release(p); }
  Sexp(const Sexp&) = delete;
  Sexp& operator=(const Sexp&) = delete;
};

// The bytes of the value named `token` inside `s`, left-padded to `width` (a value with
// leading zero bytes may come back shorter).
std::string Value(gcry_sexp_t s, const char* token, size_t width) {
  Sexp found(gcry_sexp_find_token(s, token, 0));
  size_t len = 0;
  const char* data = found.p ? gcry_sexp_nth_data(found.p, 1, &len) : nullptr;
  EXPECT_NE(data, nullptr) << token;
  if (!data) return std::string(width, '\0');
  std::string v(data, len);
  // Some versions keep the "compressed point" prefix 0x40 before an Ed25519 public key.
  if (v.size() == width + 1 && static_cast<uint8_t>(v[0]) == 0x40) v.erase(0, 1);
  if (v.size() < width) v.insert(0, width - v.size(), '\0');
  return v;
}

}  // namespace

struct Signer::Key {
  Sexp pair;
};

Signer::Signer() : key_(std::make_unique<Key>()) {
  gcry_check_version(nullptr);
  gcry_control(GCRYCTL_ENABLE_QUICK_RANDOM, 0);  // test keys need no strong entropy
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  Sexp params;
  EXPECT_EQ(gcry_sexp_build(&params.p, nullptr, "(genkey (ecc (curve Ed25519) (flags eddsa)))"), 0);
  EXPECT_EQ(gcry_pk_genkey(&key_->pair.p, params.p), 0);
}

Signer::~Signer() = default;

std::string Signer::PublicKeyText() const {
  Sexp pub(gcry_sexp_find_token(key_->pair.p, "public-key", 0));
  return base::base64::Encode(Value(pub.p, "q", 32));
}

std::string Signer::SignMessage(std::string_view message) const {
  Sexp priv(gcry_sexp_find_token(key_->pair.p, "private-key", 0));
  Sexp data, sig;
  EXPECT_EQ(gcry_sexp_build(&data.p, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                            static_cast<int>(message.size()), message.data()),
            0);
  EXPECT_EQ(gcry_pk_sign(&sig.p, data.p, priv.p), 0);
  return base::base64::Encode(Value(sig.p, "r", 32) + Value(sig.p, "s", 32));
}

}  // namespace testing_support
