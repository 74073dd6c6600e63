// Windows' own cryptography (BCrypt) has no Ed25519; libgcrypt, built for mingw-w64 by
// Debian, checks it.
#include "kivo/internal/update/ed25519.h"

#include <gcrypt.h>

#include <mutex>

namespace kivo::update {
namespace {

// Releases its S-expression on every return path. Releasing null does nothing, so one that was
// never built is fine.
struct sexp {
  gcry_sexp_t p = nullptr;
  ~sexp() { gcry_sexp_release(p); }
};

}  // namespace

bool ed25519Verify(const PublicKey& key, std::string_view message, const std::vector<uint8_t>& signature) {
  static std::once_flag init;
  // libgcrypt wants the version check before any other use, and call_once keeps concurrent first
  // calls from racing.
  std::call_once(init, [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
  // Must come before the signature is split below, which reads bytes 0 to 31 as r and 32 to 63 as
  // s.
  if (signature.size() != 64) return false;
  sexp pub, sig, data;
  if (gcry_sexp_build(&pub.p, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                      static_cast<int>(key.size()), key.data()) != 0) {
    return false;
  }
  if (gcry_sexp_build(&sig.p, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32,
                      signature.data() + 32) != 0) {
    return false;
  }
  if (gcry_sexp_build(&data.p, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      static_cast<int>(message.size()), message.data()) != 0) {
    return false;
  }
  // Zero means the signature verified; a mismatch and an error both give another code.
  return gcry_pk_verify(sig.p, data.p, pub.p) == 0;
}

}  // namespace kivo::update
