/*
 * Reads little-endian values from the start of a model file and walks its metadata entries until
 * it finds the context length. The reader's ReadFull and Discard take bytes from one buffer and
 * call Fill when it is used up; for files, Fill is where the budget is charged. The walk depends
 * on each value being read or skipped in full, because only the end of one entry tells where the
 * next key begins. ValidateGGUF stands apart: it opens the file itself and looks at four bytes.
 */
#include "internal/models/gguf.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "base/filepath.h"

namespace murlo::models {

using base::Error;
using base::Result;
using base::Status;

const Error EOFError = Error::Sentinel("EOF");
const Error UnexpectedEOF = Error::Sentinel("unexpected EOF");

namespace {

constexpr size_t kBufferSize = 64 << 10;
constexpr int64_t kMinContext = 512;
constexpr int64_t kMaxContext = 1048576;

}  // namespace

// A result of 0 tells skipGGUFValue that the type alone does not give the size; it then handles
// texts and arrays and refuses the rest.
size_t ggufValueSize(uint32_t type) {
  switch (type) {
    case kGGUFUint8:
    case kGGUFInt8:
    case kGGUFBool:
      return 1;
    case kGGUFUint16:
    case kGGUFInt16:
      return 2;
    case kGGUFUint32:
    case kGGUFInt32:
    case kGGUFFloat32:
      return 4;
    case kGGUFUint64:
    case kGGUFInt64:
    case kGGUFFloat64:
      return 8;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------------------------
// GGUFReader

Result<GGUFReader> GGUFReader::Open(std::string_view path, uint64_t budget) {
  BASE_ASSIGN(base::os::File file, base::os::File::Open(path, base::os::File::kRead));
  GGUFReader r;
  r.file_ = std::move(file);
  // Fill never resizes the buffer, so this is also the largest single read.
  r.buf_.resize(kBufferSize);
  r.remaining_ = budget;
  return r;
}

GGUFReader GGUFReader::FromBytes(std::string data, uint64_t budget) {
  GGUFReader r;
  r.from_memory_ = true;
  // The bytes themselves become the buffer, so the budget is applied by cutting them; remaining_
  // stays 0 and Fill has nothing to add.
  if (data.size() > budget) data.resize(budget);
  r.end_ = data.size();
  r.buf_ = std::move(data);
  return r;
}

// Overwrites the buffer from its start, so it may be called only once pos_ has reached end_.
Result<bool> GGUFReader::Fill() {
  if (from_memory_ || remaining_ == 0) return false;
  // With 100 bytes of budget left, 100 are asked for, not 65536. The budget counts bytes fetched,
  // which can run ahead of offset_.
  size_t want = static_cast<size_t>(std::min<uint64_t>(buf_.size(), remaining_));
  BASE_ASSIGN(size_t n, file_.Read(buf_.data(), want));
  pos_ = 0;
  end_ = n;
  remaining_ -= n;
  return n > 0;
}

Status GGUFReader::ReadFull(void* dst, size_t n) {
  char* out = static_cast<char*>(dst);
  size_t got = 0;
  while (got < n) {
    if (pos_ == end_) {
      BASE_ASSIGN(bool more, Fill());
      // Two bytes left for a U32 give the unexpected form, none left the plain one. A read of zero
      // bytes never gets here and succeeds.
      if (!more) return got == 0 ? EOFError : UnexpectedEOF;
    }
    size_t take = std::min(n - got, end_ - pos_);
    std::memcpy(out + got, buf_.data() + pos_, take);
    pos_ += take;
    got += take;
    offset_ += take;
  }
  return {};
}

// Skipping passes through the buffer instead of seeking, so skipped bytes use up the budget too.
// Running out gives EOFError even when part of the n bytes was already skipped.
Status GGUFReader::Discard(uint64_t n) {
  while (n > 0) {
    if (pos_ == end_) {
      BASE_ASSIGN(bool more, Fill());
      if (!more) return EOFError;
    }
    size_t take = static_cast<size_t>(std::min<uint64_t>(n, end_ - pos_));
    pos_ += take;
    n -= take;
    offset_ += take;
  }
  return {};
}

Result<uint8_t> GGUFReader::U8() {
  uint8_t v = 0;
  BASE_TRY(ReadFull(&v, 1));
  return v;
}

Result<uint32_t> GGUFReader::U32() {
  uint8_t b[4];
  BASE_TRY(ReadFull(b, 4));
  // Put together byte by byte, so the result does not depend on the machine's own byte order.
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

Result<uint64_t> GGUFReader::U64() {
  uint8_t b[8];
  BASE_TRY(ReadFull(b, 8));
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b[i];
  return v;
}

// ---------------------------------------------------------------------------------------------
// Values

Result<std::string> ggufString(GGUFReader& r) {
  BASE_ASSIGN(uint64_t n, r.U64());
  // Tested before the allocation, since n comes straight from the file and can be any 64-bit
  // number.
  if (n > kGGUFMaxString) return Error("GGUF metadata string is too large");
  std::string s(static_cast<size_t>(n), '\0');
  BASE_TRY(r.ReadFull(s.data(), s.size()));
  return s;
}

Status skipGGUFValue(GGUFReader& r, uint32_t type) {
  if (size_t size = ggufValueSize(type)) return r.Discard(size);
  if (type == kGGUFString) {
    BASE_ASSIGN(uint64_t n, r.U64());
    if (n > kGGUFMaxSkippedString) return Error("GGUF string exceeds metadata budget");
    return r.Discard(n);
  }
  if (type != kGGUFArray) return Error(fmt::format("unknown GGUF metadata type {}", type));
  BASE_ASSIGN(uint32_t elem, r.U32());
  BASE_ASSIGN(uint64_t count, r.U64());
  if (count > kGGUFMaxArray) return Error("GGUF array is too large");
  // The product cannot overflow: at most 16777216 * 8 = 134217728 bytes. That is more than the
  // default budget, so such an array ends in EOFError.
  if (size_t size = ggufValueSize(elem)) return r.Discard(count * size);
  if (elem != kGGUFString) return Error(fmt::format("unsupported GGUF array type {}", elem));
  // The recursion goes one level deep, as arrays of arrays were refused above. The length limit
  // holds for each text on its own; the budget bounds their sum.
  for (uint64_t i = 0; i < count; ++i) BASE_TRY(skipGGUFValue(r, kGGUFString));
  return {};
}

Result<GGUFHeader> readGGUFHeader(GGUFReader& r, const Error& bad_header) {
  char magic[4];
  // A file that is too short or unreadable here also counts as a bad header; the read's own error
  // is dropped.
  if (!r.ReadFull(magic, 4).Ok() || std::memcmp(magic, "GGUF", 4) != 0) return bad_header;
  GGUFHeader h;
  BASE_ASSIGN(h.Version, r.U32());
  BASE_ASSIGN(h.TensorCount, r.U64());
  BASE_ASSIGN(h.EntryCount, r.U64());
  return h;
}

// ---------------------------------------------------------------------------------------------
// Context limit and magic

Result<int64_t> readContextLimit(GGUFReader& r) {
  BASE_ASSIGN(GGUFHeader h, readGGUFHeader(r, Error("invalid GGUF header")));
  if (h.Version != 2 && h.Version != 3) {
    return Error(fmt::format("unsupported GGUF version {}", h.Version));
  }
  if (h.EntryCount > kGGUFMaxEntries) return Error("GGUF metadata count is too large");

  constexpr std::string_view kSuffix = ".context_length";
  std::string arch;
  bool have_arch = false;
  for (uint64_t i = 0; i < h.EntryCount; ++i) {
    BASE_ASSIGN(std::string key, ggufString(r));
    BASE_ASSIGN(uint32_t type, r.U32());
    // An architecture entry of another type is no error; it falls through and is skipped like
    // other keys.
    if (key == "general.architecture" && type == kGGUFString) {
      BASE_ASSIGN(arch, ggufString(r));
      have_arch = true;
      continue;
    }
    // Until the architecture is known, any architecture's context key counts: some files
    // write it before the architecture.
    bool is_context = have_arch ? key == arch + std::string(kSuffix)
                                : key.size() >= kSuffix.size() &&
                                      key.compare(key.size() - kSuffix.size(), kSuffix.size(),
                                                  kSuffix) == 0;
    if (!is_context) {
      BASE_TRY(skipGGUFValue(r, type));
      continue;
    }
    uint64_t value = 0;
    // Signed types are read as raw bits: an int32 of -1 becomes 4294967295 and is refused by the
    // range check below.
    if (type == kGGUFUint32 || type == kGGUFInt32) {
      BASE_ASSIGN(value, r.U32());
    } else if (type == kGGUFUint64 || type == kGGUFInt64) {
      BASE_ASSIGN(value, r.U64());
    } else {
      return Error("GGUF context length has invalid type");
    }
    if (value < uint64_t(kMinContext) || value > uint64_t(kMaxContext)) {
      return Error(fmt::format("unsupported model context length {}", value));
    }
    return static_cast<int64_t>(value);
  }
  // Cannot be mistaken for a value from the file, since those start at 512.
  return int64_t{0};
}

Result<int64_t> ReadContextLimit(std::string_view path) {
  BASE_ASSIGN(GGUFReader r, GGUFReader::Open(path));
  return readContextLimit(r);
}

Status ValidateGGUF(std::string_view path) {
  // A file that cannot be opened keeps its own error, so callers can tell a missing file from one
  // that is not a model.
  BASE_ASSIGN(base::os::File f, base::os::File::Open(path, base::os::File::kRead));
  char magic[4];
  size_t got = 0;
  while (got < 4) {
    Result<size_t> n = f.Read(magic + got, 4 - got);
    if (!n.Ok() || *n == 0) break;  // unreadable counts as not a model, like a short file
    got += *n;
  }
  if (got == 4 && std::memcmp(magic, "GGUF", 4) == 0) return {};
  return Error(fmt::format("{} is not a GGUF model", base::filepath::Base(path)));
}

}  // namespace murlo::models
