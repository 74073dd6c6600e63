// An Ed25519 key pair made for a test, which signs as the update server does: the SHA-256
// digest of the file. The key is made by the system's cryptography library (OpenSSL, and
// libgcrypt on Windows), so no key is ever written down.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/sha256.h"

namespace testing_support {

class Signer {
 public:
  Signer();
  ~Signer();
  Signer(const Signer&) = delete;
  Signer& operator=(const Signer&) = delete;

  // The public key, as update feeds and the program's built-in key carry it (base64).
  std::string PublicKeyText() const;
  // The signature of `message` itself.
  std::string SignMessage(std::string_view message) const;
  // The signature of a file's SHA-256 digest, as feeds carry it.
  std::string SignFile(std::string_view content) const {
    base::Sha256Digest d = base::SHA256(content);
    return SignMessage(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
  }

 private:
  struct Key;
  std::unique_ptr<Key> key_;
};

}  // namespace testing_support
