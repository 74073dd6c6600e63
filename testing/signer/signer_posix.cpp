// The test signer on OpenSSL.
#include "testing/signer/signer.h"

#include <openssl/evp.h>

#include "base/base64.h"

namespace testing_support {

// Owns the OpenSSL key; EVP_PKEY_free accepts null, so a Key that holds none can be destroyed as
// well.
struct Signer::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

Signer::Signer() : key_(std::make_unique<Key>()) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  EVP_PKEY_keygen_init(ctx);
  EVP_PKEY_keygen(ctx, &key_->pkey);
  EVP_PKEY_CTX_free(ctx);
}

// Defaulted here because unique_ptr needs the complete Key to delete it, and the header only
// declares that type.
Signer::~Signer() = default;

std::string Signer::PublicKeyText() const {
  uint8_t raw[32];
  size_t len = sizeof raw;
  EVP_PKEY_get_raw_public_key(key_->pkey, raw, &len);
  return base::base64::Encode(raw, len);
}

std::string Signer::SignMessage(std::string_view message) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // No digest is named because Ed25519 hashes the message itself; it also takes the message in one
  // EVP_DigestSign call, not in pieces.
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_->pkey);
  uint8_t sig[64];
  size_t len = sizeof sig;
  EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const uint8_t*>(message.data()), message.size());
  EVP_MD_CTX_free(ctx);
  return base::base64::Encode(sig, len);
}

}  // namespace testing_support
