/*
 * Builds the entries in memory as one growing byte string: typed setters turn their value into
 * little-endian bytes and pass it to Raw, which appends key, type and value and counts the entry.
 * Entries keep the order of the calls. Bytes puts the header in front only when asked, so the
 * counts can still change until then.
 */
#include "testing/gguf/gguf_writer.h"

#include <cstring>

#include "base/os/files.h"

namespace testing_support {

std::string GGUFWriter::LE(uint64_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return out;
}

GGUFWriter& GGUFWriter::F32(std::string_view key, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  return Raw(key, 6, LE(bits, 4));
}

GGUFWriter& GGUFWriter::Array(std::string_view key, uint32_t elem_type,
                              std::vector<uint64_t> values) {
  // Bytes per element by type number: 0, 1 and 7 take one, 2 and 3 two, 4 to 6 four, others eight.
  // Two values of type 4 give 4 + 8 + 2 * 4 = 20 bytes; LE drops higher bytes that do not fit.
  int size = elem_type <= 1 || elem_type == 7 ? 1 : elem_type <= 3 ? 2 : elem_type <= 6 ? 4 : 8;
  std::string v = LE(elem_type, 4) + LE(values.size(), 8);
  for (uint64_t x : values) v += LE(x, size);
  return Raw(key, 9, v);
}

GGUFWriter& GGUFWriter::StringArray(std::string_view key, const std::vector<std::string>& values) {
  std::string v = LE(8, 4) + LE(values.size(), 8);
  for (const auto& s : values) v += Str(s);
  return Raw(key, 9, v);
}

GGUFWriter& GGUFWriter::Raw(std::string_view key, uint32_t type, std::string_view value) {
  body_ += Str(key);
  body_ += LE(type, 4);
  body_ += value;
  ++entries_;
  return *this;
}

std::string GGUFWriter::Bytes(std::string_view tail) const {
  std::string out = "GGUF" + LE(version_, 4) + LE(tensors_, 8) +
                    LE(count_override_ ? count_ : entries_, 8);
  out += body_;
  out += tail;
  return out;
}

base::Status GGUFWriter::WriteFile(const std::string& path, std::string_view tail) const {
  return base::os::WriteFileAtomic(path, Bytes(tail), 0644);
}

}  // namespace testing_support
