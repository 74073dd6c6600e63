// The parts of the file layer that are the same on every system.
#include "base/os/files.h"

#include <utility>

namespace base::os {

const Error ErrNotExist = Error::Sentinel("file does not exist");
const Error ErrExist = Error::Sentinel("file already exists");
const Error ErrPermission = Error::Sentinel("permission denied");
const Error ErrLocked = Error::Sentinel("file is locked");
const Error ErrTooLarge = Error::Sentinel("file too large");

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)), name_(std::move(other.name_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)Close();
    handle_ = std::exchange(other.handle_, kNoHandle);
    name_ = std::move(other.name_);
  }
  return *this;
}

File::~File() { (void)Close(); }

}  // namespace base::os
