// Writes GGUF headers and metadata for test fixtures and benchmarks: well-formed files with
// any keys, and damaged or hostile ones (wrong counts, raw value bytes, huge lengths).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace testing_support {

class GGUFWriter {
 public:
  explicit GGUFWriter(uint32_t version = 3, uint64_t tensor_count = 0)
      : version_(version), tensors_(tensor_count) {}

  GGUFWriter& U8(std::string_view key, uint8_t v) { return Raw(key, 0, LE(v, 1)); }
  GGUFWriter& Bool(std::string_view key, bool v) { return Raw(key, 7, LE(v ? 1 : 0, 1)); }
  GGUFWriter& I16(std::string_view key, int16_t v) { return Raw(key, 3, LE(uint16_t(v), 2)); }
  GGUFWriter& U32(std::string_view key, uint32_t v) { return Raw(key, 4, LE(v, 4)); }
  GGUFWriter& I32(std::string_view key, int32_t v) { return Raw(key, 5, LE(uint32_t(v), 4)); }
  GGUFWriter& F32(std::string_view key, float v);
  GGUFWriter& U64(std::string_view key, uint64_t v) { return Raw(key, 10, LE(v, 8)); }
  GGUFWriter& I64(std::string_view key, int64_t v) { return Raw(key, 11, LE(uint64_t(v), 8)); }
  GGUFWriter& String(std::string_view key, std::string_view v) { return Raw(key, 8, Str(v)); }
  // An array of numbers, each written at the size of `elem_type` (a GGUF integer type).
  GGUFWriter& Array(std::string_view key, uint32_t elem_type, std::vector<uint64_t> values);
  GGUFWriter& StringArray(std::string_view key, const std::vector<std::string>& values);
  // A key with any type and value bytes.
  GGUFWriter& Raw(std::string_view key, uint32_t type, std::string_view value);

  // Declares a different entry count than the entries written.
  GGUFWriter& EntryCount(uint64_t n) {
    count_override_ = true;
    count_ = n;
    return *this;
  }

  // The file: magic, version, tensor count, entry count, entries, then `tail`.
  std::string Bytes(std::string_view tail = "") const;
  base::Status WriteFile(const std::string& path, std::string_view tail = "") const;

  // Little-endian encodings for hand-made values.
  static std::string LE(uint64_t v, int bytes);
  static std::string Str(std::string_view s) { return LE(s.size(), 8) + std::string(s); }

 private:
  uint32_t version_;
  uint64_t tensors_;
  uint64_t entries_ = 0;
  bool count_override_ = false;
  uint64_t count_ = 0;
  std::string body_;
};

}  // namespace testing_support
