#include "kivo/internal/update/signature.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/base64.h"
#include "base/strings.h"

namespace kivo::update {

using base::Error;

namespace {

const Error& NotSigned() {
  static const Error err("the update is not signed with the app's key");
  return err;
}

}  // namespace

base::Result<PublicKey> ParsePublicKey(std::string_view text) {
  base::Result<std::vector<uint8_t>> raw = base::base64::Decode(base::strings::TrimSpace(text));
  if (!raw.Ok() || raw->size() != 32) return Error("invalid update public key");
  PublicKey key;
  std::copy(raw->begin(), raw->end(), key.begin());
  return key;
}

base::Status Verify(const PublicKey& key, std::string_view message, std::string_view signature) {
  base::Result<std::vector<uint8_t>> sig = base::base64::Decode(signature);
  if (!sig.Ok() || sig->size() != 64) return NotSigned();
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
  if (!pkey) return NotSigned();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return NotSigned();
  const int ok = EVP_DigestVerify(ctx.get(), sig->data(), sig->size(),
                                  reinterpret_cast<const unsigned char*>(message.data()), message.size());
  if (ok != 1) return NotSigned();
  return {};
}

}  // namespace kivo::update
