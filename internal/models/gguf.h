// Reading the metadata of GGUF model files: the magic check run after every download and on
// import, the trained context length, and the primitives the KV-cache profile reader shares.
// Model files are many gigabytes and may come from anywhere, so nothing here reads past the
// metadata budget at the start of the file, and every count and length read from the file is
// bounded before it sizes an allocation or a read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/os/files.h"

namespace murlo::models {

// "EOF": the metadata ended (or the budget ran out) before a value began.
extern const base::Error EOFError;
// "unexpected EOF": the metadata ended inside a value.
extern const base::Error UnexpectedEOF;

// How much of a model file the metadata readers may look at, from its first byte.
inline constexpr uint64_t kGGUFMetadataBudget = 64ull << 20;
// Texts read into memory (keys, the architecture name).
inline constexpr uint64_t kGGUFMaxString = 1ull << 20;
// Texts that are skipped, and the elements of a skipped array.
inline constexpr uint64_t kGGUFMaxSkippedString = 64ull << 20;
inline constexpr uint64_t kGGUFMaxArray = 16777216;
inline constexpr uint64_t kGGUFMaxEntries = 65536;

// GGUF value types.
enum GGUFType : uint32_t {
  kGGUFUint8 = 0,
  kGGUFInt8 = 1,
  kGGUFUint16 = 2,
  kGGUFInt16 = 3,
  kGGUFUint32 = 4,
  kGGUFInt32 = 5,
  kGGUFFloat32 = 6,
  kGGUFBool = 7,
  kGGUFString = 8,
  kGGUFArray = 9,
  kGGUFUint64 = 10,
  kGGUFInt64 = 11,
  kGGUFFloat64 = 12,
};

// The size in bytes of a value of a fixed-size type; 0 for texts, arrays and unknown types.
size_t ggufValueSize(uint32_t type);

// Little-endian reads from the start of a file (or from bytes in memory) through one 64 KiB
// buffer. The reader behaves as if the input ended after `budget` bytes.
class GGUFReader {
 public:
  static base::Result<GGUFReader> Open(std::string_view path, uint64_t budget = kGGUFMetadataBudget);
  static GGUFReader FromBytes(std::string data, uint64_t budget = kGGUFMetadataBudget);

  GGUFReader(GGUFReader&&) noexcept = default;
  GGUFReader& operator=(GGUFReader&&) noexcept = default;

  // Exactly n bytes: EOFError when none was left, UnexpectedEOF when some but too few were.
  base::Status ReadFull(void* dst, size_t n);
  // Skips n bytes without keeping them; EOFError when fewer are left.
  base::Status Discard(uint64_t n);
  base::Result<uint8_t> U8();
  base::Result<uint32_t> U32();
  base::Result<uint64_t> U64();

  // Bytes consumed so far.
  uint64_t Offset() const { return offset_; }

 private:
  GGUFReader() = default;
  // Refills the buffer; false at the end of the input or the budget.
  base::Result<bool> Fill();

  base::os::File file_;
  bool from_memory_ = false;
  std::string buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
  uint64_t remaining_ = 0;  // bytes the budget still allows to come from the source
  uint64_t offset_ = 0;
};

// A GGUF text read into memory; longer than 1 MiB fails with "GGUF metadata string is too
// large".
base::Result<std::string> ggufString(GGUFReader& r);

// Skips one value of the given type, bounded by the skip limits.
base::Status skipGGUFValue(GGUFReader& r, uint32_t type);

// The header fields after the magic.
struct GGUFHeader {
  uint32_t Version = 0;
  uint64_t TensorCount = 0;
  uint64_t EntryCount = 0;
};

// Reads the magic, version and counts. Fails with `bad_header` when the magic is missing;
// read errors of the rest are returned as they are. Version and count are not checked.
base::Result<GGUFHeader> readGGUFHeader(GGUFReader& r, const base::Error& bad_header);

// The model's trained context length from its metadata, or 0 when it has none.
base::Result<int64_t> ReadContextLimit(std::string_view path);
base::Result<int64_t> readContextLimit(GGUFReader& r);

// Succeeds when the file begins with the GGUF magic; otherwise "<name> is not a GGUF model".
base::Status ValidateGGUF(std::string_view path);

}  // namespace murlo::models
