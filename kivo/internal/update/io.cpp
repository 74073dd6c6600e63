#include "kivo/internal/update/io.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

namespace kivo::update {

using base::Error;
using base::Result;

Result<size_t> StringReaderAt::ReadAt(char* buf, size_t n, int64_t offset) {
  if (offset < 0) return Error("negative offset");
  if (offset >= Size()) return size_t{0};
  size_t got = std::min(n, data_.size() - static_cast<size_t>(offset));
  std::memcpy(buf, data_.data() + offset, got);
  return got;
}

// The standard library's file stream is the one portable way to read a file at any offset.
struct FileReaderAt::Impl {
  std::ifstream in;
  std::string path;
};

FileReaderAt::FileReaderAt(std::unique_ptr<Impl> impl, int64_t size) : impl_(std::move(impl)), size_(size) {}
FileReaderAt::~FileReaderAt() = default;

Result<std::unique_ptr<FileReaderAt>> FileReaderAt::Open(std::string_view path) {
  // Opening through the OS layer first gives the usual error texts ("open x: no such file").
  BASE_ASSIGN(base::os::File probe, base::os::File::Open(path, base::os::File::kRead));
  BASE_ASSIGN(base::os::FileInfo info, probe.Stat());
  auto impl = std::make_unique<Impl>();
  impl->path.assign(path);
  std::u8string u8(path.begin(), path.end());
  impl->in.open(std::filesystem::path(u8), std::ios::binary);
  if (!impl->in) return Error(fmt::format("open {}: cannot read the file", path));
  return std::unique_ptr<FileReaderAt>(new FileReaderAt(std::move(impl), static_cast<int64_t>(info.Size)));
}

Result<size_t> FileReaderAt::ReadAt(char* buf, size_t n, int64_t offset) {
  if (offset < 0) return Error(fmt::format("read {}: negative offset", impl_->path));
  std::ifstream& in = impl_->in;
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  size_t got = 0;
  if (in) {
    in.read(buf, static_cast<std::streamsize>(n));
    got = static_cast<size_t>(in.gcount());
  }
  if (got < n && in.bad()) return Error(fmt::format("read {}: input/output error", impl_->path));
  return got;
}

Result<size_t> SectionReader::Read(char* buf, size_t n) {
  if (pos_ >= end_) return size_t{0};
  n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), end_ - pos_));
  BASE_ASSIGN(size_t got, r_.ReadAt(buf, n, pos_));
  if (got == 0 && n > 0) return Error("unexpected EOF");
  pos_ += static_cast<int64_t>(got);
  return got;
}

}  // namespace kivo::update
