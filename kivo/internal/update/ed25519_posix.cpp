/*
 * Checks an Ed25519 signature with OpenSSL: the raw key bytes become a key object, and one call
 * then verifies the whole message.
 */
#include "kivo/internal/update/ed25519.h"

#include <openssl/evp.h>

#include <memory>

namespace kivo::update {

bool ed25519Verify(const PublicKey& key, std::string_view message, const std::vector<uint8_t>& signature) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // No digest is named because Ed25519 does its own hashing; OpenSSL refuses one here.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace kivo::update
