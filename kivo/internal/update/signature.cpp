/*
 * Decodes keys and checks signatures, with one fixed message for each of the two. A signature that
 * does not decode, has the wrong length or does not match ends in the same error, so callers
 * cannot tell these apart.
 */
#include "kivo/internal/update/signature.h"

#include <algorithm>
#include <vector>

#include "base/base64.h"
#include "base/strings.h"
#include "kivo/internal/update/ed25519.h"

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
  // The length must be checked before the copy, which would otherwise overrun the 32-byte array or
  // leave part of it unset.
  if (!raw.Ok() || raw->size() != 32) return Error("invalid update public key");
  PublicKey key;
  std::copy(raw->begin(), raw->end(), key.begin());
  return key;
}

base::Status Verify(const PublicKey& key, std::string_view message, std::string_view signature) {
  base::Result<std::vector<uint8_t>> sig = base::base64::Decode(signature);
  if (!sig.Ok() || sig->size() != 64) return NotSigned();
  if (!ed25519Verify(key, message, *sig)) return NotSigned();
  return {};
}

}  // namespace kivo::update
