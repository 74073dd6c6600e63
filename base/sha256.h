// SHA-256 digests, for verifying downloads and naming stored images by their content.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace base {

using Sha256Digest = std::array<uint8_t, 32>;

// An incremental hasher: feed it with Update, read the digest with Final.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void Update(const void* data, size_t n);
  void Update(std::string_view data) { Update(data.data(), data.size()); }
  // The digest of everything fed since construction or the last Final; the hasher then
  // starts over.
  Sha256Digest Final();
  // Final as 64 lower-case hexadecimal digits.
  std::string FinalHex();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

Sha256Digest SHA256(std::string_view data);
// The digest of `data` as 64 lower-case hexadecimal digits.
std::string SHA256Hex(std::string_view data);

}  // namespace base
