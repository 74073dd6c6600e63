// The parts of the file layer that are the same on every system.
#include "base/os/files.h"

#include <utility>

#include <fmt/format.h>

namespace base::os {

const Error ErrNotExist = Error::Sentinel("file does not exist");
const Error ErrExist = Error::Sentinel("file already exists");
const Error ErrPermission = Error::Sentinel("permission denied");
const Error ErrLocked = Error::Sentinel("file is locked");
const Error ErrInUse = Error::Sentinel("file is in use");
const Error ErrTooLarge = Error::Sentinel("file too large");

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)), name_(std::move(other.name_)) {}

File& File::operator=(File&& other) noexcept {
  // Without this check, a self-move would close the very handle it is meant to keep.
  if (this != &other) {
    (void)Close();
    // Taking the handle leaves kNoHandle behind, so just one File owns the descriptor.
    handle_ = std::exchange(other.handle_, kNoHandle);
    name_ = std::move(other.name_);
  }
  return *this;
}

File::~File() { (void)Close(); }

Result<std::string> ReadFile(std::string_view path, size_t limit) {
  BASE_ASSIGN(File f, File::Open(path, File::kRead));
  std::string data;
  char buf[64 * 1024];
  for (;;) {
    BASE_ASSIGN(size_t n, f.Read(buf, sizeof buf));
    if (n == 0) break;
    // `data` never outgrows `limit`, so the subtraction cannot wrap, while adding `n` to the size
    // could. With a limit of 10 and 8 bytes held, 2 more pass and 3 fail.
    if (n > limit - data.size()) {
      return Error::Wrapping(fmt::format("read {}: {}", path, ErrTooLarge.Text()), ErrTooLarge);
    }
    data.append(buf, n);
  }
  // Closed here so that an error is returned; the destructor would drop it.
  BASE_TRY(f.Close());
  return data;
}

}  // namespace base::os
