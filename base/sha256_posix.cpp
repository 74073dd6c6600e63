// SHA-256 through OpenSSL's own SHA-256 functions; the Windows build uses its own system
// library. Not through the EVP interface: its first use loads OpenSSL's configuration and
// providers, which cost a start that hashes a chat's key more than the hashing.
#include "base/sha256.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include "base/error.h"

namespace base {

struct Sha256::Impl {
  Impl() { Init(); }
  void Init() {
    if (SHA256_Init(&ctx) != 1) Fatal("base: SHA-256 unavailable");
  }
  SHA256_CTX ctx;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::Update(const void* data, size_t n) {
  if (!impl_) Fatal("base: Sha256 used after move");
  if (n > 0) SHA256_Update(&impl_->ctx, data, n);
}

Sha256Digest Sha256::Final() {
  if (!impl_) Fatal("base: Sha256 used after move");
  Sha256Digest digest;
  SHA256_Final(digest.data(), &impl_->ctx);
  impl_->Init();
  return digest;
}

}  // namespace base
