// The Ed25519 check itself, from the system's cryptography library (one file per system).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "kivo/internal/update/signature.h"

namespace kivo::update {

// Whether the 64-byte `signature` of `message` verifies under `key`.
bool ed25519Verify(const PublicKey& key, std::string_view message, const std::vector<uint8_t>& signature);

}  // namespace kivo::update
