// Files and folders: known folders, reading and writing whole files, atomic replacement,
// private folders, links, removal, listing, temporary names and an exclusive lock file. The
// interface is the same on every system; each system has its own implementation file.
//
// Paths are UTF-8 text. Failures come back as Errors with Go's texts, "op path: reason"
// ("open /x: no such file or directory"), and with an identity for the reasons that callers
// test: Is(err, ErrNotExist), Is(err, ErrExist), Is(err, ErrPermission), Is(err, ErrLocked),
// Is(err, ErrInUse).
//
// Every descriptor is opened close-on-exec, so no child process inherits one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace base::os {

extern const Error ErrNotExist;    // "file does not exist"
extern const Error ErrExist;       // "file already exists"
extern const Error ErrPermission;  // "permission denied"
extern const Error ErrLocked;      // "file is locked": another holder has the lock file
extern const Error ErrInUse;       // "file is in use": Windows' sharing violation (system error 32)
extern const Error ErrTooLarge;    // "file too large": ReadFile beyond its limit

// Permission bits of private files and folders: the owner only.
inline constexpr uint32_t kPrivateFile = 0600;
inline constexpr uint32_t kPrivateFolder = 0700;

// ---- Known folders ----

// The user's home folder ($HOME); "$HOME is not defined" when unknown.
Result<std::string> HomeDir();
// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else
// $HOME/.config; "neither $XDG_CONFIG_HOME nor $HOME are defined" when neither is usable.
Result<std::string> UserConfigDir();
// The working folder.
Result<std::string> Getwd();
// The path of the running program's executable file.
Result<std::string> Executable();
// `path` made absolute against the working folder, and cleaned lexically ("a/../b" → "b").
Result<std::string> Abs(std::string_view path);

// ---- Querying ----

enum class FileType { kRegular, kDirectory, kSymlink, kOther };

struct FileInfo {
  std::string Name;  // the last element of the path
  FileType Type = FileType::kOther;
  uint64_t Size = 0;
  uint32_t Mode = 0;  // permission bits
  int64_t ModTimeUnixNano = 0;
  // Identity of the file-system object, for SameFile.
  uint64_t Device = 0;
  uint64_t Inode = 0;

  bool IsDir() const { return Type == FileType::kDirectory; }
  bool IsRegular() const { return Type == FileType::kRegular; }
};

// Follows symbolic links ("stat /x: ..."); Lstat describes a link itself ("lstat /x: ...").
Result<FileInfo> Stat(std::string_view path);
Result<FileInfo> Lstat(std::string_view path);
// Where opening `path` really leads: an absolute path with every symbolic link (and on
// Windows every junction) followed the way the system follows it when it opens the file,
// which need not be what a link's text shows. The file must exist ("open <path>: ...").
Result<std::string> FinalPath(std::string_view path);
// Whether both describe the same file-system object (for instance through a link).
inline bool SameFile(const FileInfo& a, const FileInfo& b) {
  return a.Device == b.Device && a.Inode == b.Inode;
}

struct DirEntry {
  std::string Name;
  FileType Type = FileType::kOther;  // of the entry itself; a link is kSymlink
  bool IsDir() const { return Type == FileType::kDirectory; }
};
// The entries of a folder, sorted by name, without "." and "..".
Result<std::vector<DirEntry>> ReadDir(std::string_view path);

// ---- Whole files ----

// The whole content of the file. A file holding more than `limit` bytes is not read: the
// error is "read <path>: file too large" with identity ErrTooLarge.
Result<std::string> ReadFile(std::string_view path,
                             size_t limit = std::numeric_limits<size_t>::max());

// Replaces the file at `path` with `data` so that readers and crashes see either the old
// content or the new one, never a mix: the bytes go to a temporary file in the same folder,
// are flushed to stable storage, and the temporary file is renamed over `path`, after which
// the folder is flushed too. The file gets exactly `mode`. The temporary file is removed on
// every failure. On POSIX systems a device or a pipe at `path` is written to as it is, not
// replaced.
Status WriteFileAtomic(std::string_view path, std::string_view data, uint32_t mode = kPrivateFile);

// ---- Folders, links, names ----

// Creates the folder and any missing parents with `mode`; an existing folder is fine, an
// existing non-folder is "mkdir <path>: not a directory".
Status MkdirAll(std::string_view path, uint32_t mode);
inline Status MkdirAllPrivate(std::string_view path) { return MkdirAll(path, kPrivateFolder); }
// A new folder inside `dir` whose name is `prefix` followed by random characters; returns its
// path. Created private (0700).
Result<std::string> MkdirTemp(std::string_view dir, std::string_view prefix);

// A hard link `new_path` to the file `old_path` ("link old new: ...").
Status Link(std::string_view old_path, std::string_view new_path);
// A symbolic link `new_path` whose text is `old_path`, stored as given: a relative text is
// read from the link's folder, and it need not name anything ("symlink old new: ...").
Status Symlink(std::string_view old_path, std::string_view new_path);
// The text of the symbolic link at `path` ("readlink <path>: ...").
Result<std::string> Readlink(std::string_view path);
// Moves `old_path` to `new_path`, replacing a file there ("rename old new: ...").
Status Rename(std::string_view old_path, std::string_view new_path);
// Rename, returning once the new name is on stable storage (the folder's entries flushed),
// so that a file built under a temporary name and synced is found complete after a crash.
Status RenameDurable(std::string_view old_path, std::string_view new_path);
// Removes a file or an empty folder ("remove <path>: ...").
Status Remove(std::string_view path);
// Removes the path and everything below it; a missing path is not an error.
Status RemoveAll(std::string_view path);
Status Chmod(std::string_view path, uint32_t mode);

// ---- Open files ----

// An open file, closed when destroyed (errors of that close are lost; call Close to see
// them, as a writer must).
class File {
 public:
  enum Flags : unsigned {
    kRead = 1,
    kWrite = 2,
    kCreate = 4,     // create when missing, with the given mode
    kExclusive = 8,  // with kCreate: fail with ErrExist when it exists
    kTruncate = 16,
    kAppend = 32,
  };

  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Opens `path` with a combination of Flags; `mode` applies when the file is created.
  static Result<File> Open(std::string_view path, unsigned flags, uint32_t mode = kPrivateFile);
  // A new file in `dir` named `prefix` followed by random characters, opened for writing
  // and created private (0600).
  static Result<File> CreateTemp(std::string_view dir, std::string_view prefix);

  bool IsOpen() const { return handle_ != kNoHandle; }
  const std::string& Name() const { return name_; }

  // Up to n bytes; 0 at the end of the file.
  Result<size_t> Read(void* buffer, size_t n);
  // Up to n bytes from `offset`, leaving the position of Read alone; fewer than n only at the
  // end of the file. A negative offset fails with "readat <name>: negative offset".
  Result<size_t> ReadAt(void* buffer, size_t n, int64_t offset);
  // All of `data`, or an error.
  Status Write(std::string_view data);
  // Flushes the file's content to stable storage.
  Status Sync();
  Status Chmod(uint32_t mode);
  Result<FileInfo> Stat();
  Status Close();

 private:
  friend class FileLock;
  static constexpr intptr_t kNoHandle = -1;
  File(intptr_t handle, std::string name) : handle_(handle), name_(std::move(name)) {}

  intptr_t handle_ = kNoHandle;  // a descriptor, or a Windows handle
  std::string name_;
};

// ---- Lock file ----

// An exclusive lock on a file, held by this object until it is destroyed (or the process
// ends, however it ends). The file is created (0600) when missing and is left in place.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;

  // Takes the lock without waiting. While anyone else holds it — another process, or another
  // FileLock of this process — fails at once with "lock <path>: file is locked" and identity
  // ErrLocked.
  static Result<FileLock> Acquire(std::string_view path);

  bool Held() const { return file_.IsOpen(); }
  const std::string& Path() const { return file_.Name(); }

 private:
  explicit FileLock(File file) : file_(std::move(file)) {}
  File file_;
};

}  // namespace base::os
