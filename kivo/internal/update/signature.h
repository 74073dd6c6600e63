// Checking that a download was signed by the application's update key: Ed25519 signatures
// (RFC 8032, no pre-hash, no context) of the download's SHA-256 digest, with the key and the
// signature written as standard base64.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kivo::update {

using PublicKey = std::array<uint8_t, 32>;

// The key from its text: white space around it is dropped, the rest must be standard base64
// (with padding) of exactly 32 bytes; otherwise "invalid update public key".
base::Result<PublicKey> ParsePublicKey(std::string_view text);

// Checks `signature` (base64) of `message` under `key`; "the update is not signed with the
// app's key" when it does not decode or does not verify.
base::Status Verify(const PublicKey& key, std::string_view message, std::string_view signature);

}  // namespace kivo::update
