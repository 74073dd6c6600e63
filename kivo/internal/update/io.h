// The byte streams the updater works with: sequential readers (archives, downloads), readers
// with random access (delta files, old files under a patch) and writers (new files), with the
// file and in-memory forms of each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/os/files.h"

namespace kivo::update {

class Reader {
 public:
  virtual ~Reader() = default;
  // Up to n bytes; 0 at the end.
  virtual base::Result<size_t> Read(char* buf, size_t n) = 0;
};

class ReaderAt {
 public:
  virtual ~ReaderAt() = default;
  // Up to n bytes from `offset`; fewer than n only at the end.
  virtual base::Result<size_t> ReadAt(char* buf, size_t n, int64_t offset) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // All of `data`, or an error.
  virtual base::Status Write(std::string_view data) = 0;
};

// Reads an open file from where it stands.
class FileReader : public Reader {
 public:
  explicit FileReader(base::os::File& file) : file_(file) {}
  base::Result<size_t> Read(char* buf, size_t n) override { return file_.Read(buf, n); }

 private:
  base::os::File& file_;
};

class FileWriter : public Writer {
 public:
  explicit FileWriter(base::os::File& file) : file_(file) {}
  base::Status Write(std::string_view data) override { return file_.Write(data); }

 private:
  base::os::File& file_;
};

// Bytes in memory.
class StringReaderAt : public ReaderAt {
 public:
  explicit StringReaderAt(std::string data) : data_(std::move(data)) {}
  base::Result<size_t> ReadAt(char* buf, size_t n, int64_t offset) override;
  int64_t Size() const { return static_cast<int64_t>(data_.size()); }

 private:
  std::string data_;
};

// A file opened for reading at any offset.
class FileReaderAt : public ReaderAt {
 public:
  // Opens `path` for reading ("open <path>: <reason>" on failure).
  static base::Result<std::unique_ptr<FileReaderAt>> Open(std::string_view path);
  base::Result<size_t> ReadAt(char* buf, size_t n, int64_t offset) override { return file_.ReadAt(buf, n, offset); }
  int64_t Size() const { return size_; }

 private:
  FileReaderAt(base::os::File file, int64_t size) : file_(std::move(file)), size_(size) {}
  base::os::File file_;
  int64_t size_ = 0;
};

// The bytes [offset, offset + length) of a ReaderAt, read in order.
class SectionReader : public Reader {
 public:
  SectionReader(ReaderAt& r, int64_t offset, int64_t length) : r_(r), pos_(offset), end_(offset + length) {}
  base::Result<size_t> Read(char* buf, size_t n) override;

 private:
  ReaderAt& r_;
  int64_t pos_;
  int64_t end_;
};

}  // namespace kivo::update
