/*
 * Serves reads at given offsets from memory, and hands out a bounded range of a random-access
 * source in order. A range that outruns its source ends in an error rather than an early end.
 */
#include "kivo/internal/update/io.h"

#include <algorithm>
#include <cstring>

namespace kivo::update {

using base::Error;
using base::Result;

Result<size_t> StringReaderAt::ReadAt(char* buf, size_t n, int64_t offset) {
  if (offset < 0) return Error("negative offset");
  if (offset >= Size()) return size_t{0};
  // With 10 bytes held, a read of 8 at offset 6 yields 4.
  size_t got = std::min(n, data_.size() - static_cast<size_t>(offset));
  std::memcpy(buf, data_.data() + offset, got);
  return got;
}

Result<std::unique_ptr<FileReaderAt>> FileReaderAt::Open(std::string_view path) {
  BASE_ASSIGN(base::os::File file, base::os::File::Open(path, base::os::File::kRead));
  BASE_ASSIGN(base::os::FileInfo info, file.Stat());
  return std::unique_ptr<FileReaderAt>(new FileReaderAt(std::move(file), static_cast<int64_t>(info.Size)));
}

Result<size_t> SectionReader::Read(char* buf, size_t n) {
  if (pos_ >= end_) return size_t{0};
  n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), end_ - pos_));
  BASE_ASSIGN(size_t got, r_.ReadAt(buf, n, pos_));
  // Returning 0 here would look like the normal end of the section.
  if (got == 0 && n > 0) return Error("unexpected EOF");
  pos_ += static_cast<int64_t>(got);
  return got;
}

}  // namespace kivo::update
