// SHA-256 through OpenSSL's EVP interface; the Windows build uses its own system library.
#include "base/sha256.h"

#include <openssl/evp.h>

#include "base/error.h"

namespace base {

struct Sha256::Impl {
  Impl() : ctx(EVP_MD_CTX_new()) {
    if (!ctx) Fatal("base: out of memory for SHA-256");
    Init();
  }
  ~Impl() { EVP_MD_CTX_free(ctx); }
  void Init() {
    if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) Fatal("base: SHA-256 unavailable");
  }
  EVP_MD_CTX* ctx;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::Update(const void* data, size_t n) {
  if (!impl_) Fatal("base: Sha256 used after move");
  if (n > 0) EVP_DigestUpdate(impl_->ctx, data, n);
}

Sha256Digest Sha256::Final() {
  if (!impl_) Fatal("base: Sha256 used after move");
  Sha256Digest digest;
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx, digest.data(), &len);
  impl_->Init();
  return digest;
}

}  // namespace base
