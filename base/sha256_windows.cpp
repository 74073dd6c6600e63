// SHA-256 through BCrypt, the system's cryptographic library.
#include "base/sha256.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <bcrypt.h>

#include <climits>

#include "base/error.h"

namespace base {

namespace {

BCRYPT_ALG_HANDLE Algorithm() {
  // Opened on first use and kept until the program ends; each hash shares this one provider
  // handle, and the language makes the first call thread-safe.
  static BCRYPT_ALG_HANDLE alg = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      Fatal("base: SHA-256 unavailable");
    }
    return h;
  }();
  return alg;
}

}  // namespace

struct Sha256::Impl {
  Impl() { Init(); }
  ~Impl() {
    if (hash) ::BCryptDestroyHash(hash);
  }
  void Init() {
    // A hash object takes no more data once BCryptFinishHash has run, so starting over means
    // destroying it and creating another.
    if (hash) ::BCryptDestroyHash(hash);
    hash = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptCreateHash(Algorithm(), &hash, nullptr, 0, nullptr, 0, 0))) {
      Fatal("base: SHA-256 unavailable");
    }
  }
  BCRYPT_HASH_HANDLE hash = nullptr;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::Update(const void* data, size_t n) {
  if (!impl_) Fatal("base: Sha256 used after move");
  // BCryptHashData declares its input non-const although it only reads it.
  auto* p = static_cast<UCHAR*>(const_cast<void*>(data));
  while (n > 0) {
    // ULONG has 32 bits, so longer input goes in pieces: 5 GiB is hashed as 4294967295 bytes, then
    // 1073741825.
    ULONG chunk = n > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(n);
    ::BCryptHashData(impl_->hash, p, chunk, 0);
    p += chunk;
    n -= chunk;
  }
}

Sha256Digest Sha256::Final() {
  if (!impl_) Fatal("base: Sha256 used after move");
  Sha256Digest digest;
  ::BCryptFinishHash(impl_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  impl_->Init();
  return digest;
}

}  // namespace base
