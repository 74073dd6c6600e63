// The file layer on POSIX systems.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/os/errno_posix.h"
#include "base/os/files.h"
#include "base/random.h"

namespace base::os {

namespace {

std::string Str(std::string_view s) { return std::string(s); }

// An unset variable and one set to an empty text both come back as "", so callers need only one
// test. The null that getenv gives for an unset name must not reach the std::string constructor.
std::string envOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The folder part of a path: "." for a bare name, "/" for a file at the root.
std::string DirOf(std::string_view path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return Str(path.substr(0, slash));
}

// Trailing slashes go first, so "a/b/" gives "b". The loop stops at one character, which keeps "/"
// (and "///") as "/" instead of an empty name.
std::string BaseOf(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.find_last_of('/');
  return Str(slash == std::string_view::npos || path == "/" ? path : path.substr(slash + 1));
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  // The slash is added only where one is needed: "/" and "x" give "/x", and an empty folder gives
  // plain "x", not "/x".
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

// Lexical clean of an absolute path: no empty, "." or ".." elements, no trailing slash.
std::string CleanAbsolute(std::string_view path) {
  // The parts are views into path, used as a stack. For "/x//y/../z/." x is pushed, the empty part
  // is skipped, y is pushed and popped by "..", z is pushed and "." is skipped, which leaves
  // "/x/z".
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part == "..") {
      // At the root there is nothing to pop, so "/.." stays at "/".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (std::string_view part : parts) {
    out.push_back('/');
    out.append(part);
  }
  return out.empty() ? "/" : out;
}

FileType TypeOfMode(mode_t mode) {
  if (S_ISREG(mode)) return FileType::kRegular;
  if (S_ISDIR(mode)) return FileType::kDirectory;
  if (S_ISLNK(mode)) return FileType::kSymlink;
  return FileType::kOther;
}

// The name comes from the caller because struct stat holds none. Two hard links to one file get
// the same Device and Inode here, and that pair tells whether two results mean the same file.
FileInfo InfoOf(const struct stat& st, std::string name) {
  FileInfo info;
  info.Name = std::move(name);
  info.Type = TypeOfMode(st.st_mode);
  info.Size = static_cast<uint64_t>(st.st_size);
  // The mask keeps the permission, set-ID and sticky bits; the file type bits are left to Type.
  info.Mode = static_cast<uint32_t>(st.st_mode & 07777);
  // The seconds are widened before the multiplication so that it is done in 64 bits: 2 s and 5 ns
  // become 2000000005.
  info.ModTimeUnixNano = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  info.Device = static_cast<uint64_t>(st.st_dev);
  info.Inode = static_cast<uint64_t>(st.st_ino);
  return info;
}

// Returns the raw descriptor, or a negative value with errno still set for the caller to report.
// O_CLOEXEC is added to every open, so that programs started later do not inherit the descriptor.
int OpenRetry(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Flushes a folder's entries (a rename inside it) to stable storage. File systems that
// cannot sync a folder say EINVAL; there is nothing more to do on them.
Status SyncDir(const std::string& dir) {
  int fd = OpenRetry(dir, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return PathError("open", dir, errno);
  int rc = ::fsync(fd);
  // Saved before close, which may overwrite errno.
  int err = errno;
  ::close(fd);
  if (rc != 0 && err != EINVAL) return PathError("sync", dir, err);
  return {};
}

}  // namespace

// ---- Known folders ----

Result<std::string> HomeDir() {
  std::string home = envOrEmpty("HOME");
  if (home.empty()) return Error("$HOME is not defined");
  return home;
}

Result<std::string> UserConfigDir() {
  std::string dir = envOrEmpty("XDG_CONFIG_HOME");
  // A relative value is invalid by the XDG rules and is ignored like an unset one.
  if (!dir.empty() && dir[0] == '/') return dir;
  // HOME is read only once XDG_CONFIG_HOME has proved unusable, so a valid absolute value there
  // works even without HOME.
  std::string home = envOrEmpty("HOME");
  if (home.empty()) return Error("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return home + "/.config";
}

Result<std::string> Getwd() {
  std::string buf(256, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) {
      // getcwd ends its text with a NUL inside the larger buffer; the string is cut to the real
      // length.
      buf.resize(std::char_traits<char>::length(buf.c_str()));
      return buf;
    }
    // ERANGE means only that the buffer was too small, so it grows from 256 to 512, 1024 and so
    // on. Other errors end the loop.
    if (errno != ERANGE) return Error("getwd: " + ErrnoText(errno));
    buf.resize(buf.size() * 2);
  }
}

// On Linux this link is kept by the kernel and leads to the binary of the running process.
Result<std::string> Executable() { return Readlink("/proc/self/exe"); }

// Works on the text alone and does not ask whether the path exists. Since ".." simply drops the
// element before it, the result can differ from FinalPath when that element is a symbolic link. An
// empty path gives the working folder.
Result<std::string> Abs(std::string_view path) {
  if (!path.empty() && path[0] == '/') return CleanAbsolute(path);
  BASE_ASSIGN(std::string wd, Getwd());
  return CleanAbsolute(JoinPath(wd, path));
}

// ---- Querying ----

Result<FileInfo> Stat(std::string_view path) {
  struct stat st;
  std::string p = Str(path);
  if (::stat(p.c_str(), &st) != 0) return PathError("stat", path, errno);
  // stat follows links, so the details are those of the target while Name is still the last
  // element of the path as given.
  return InfoOf(st, BaseOf(path));
}

// Unlike Abs, this asks the file system: links are resolved and the path must exist, so a dangling
// link is an error. With a null buffer realpath allocates the result, which has to be released
// with free.
Result<std::string> FinalPath(std::string_view path) {
  char* real = ::realpath(Str(path).c_str(), nullptr);
  if (real == nullptr) return PathError("open", path, errno);
  std::string out(real);
  std::free(real);
  return out;
}

Result<FileInfo> Lstat(std::string_view path) {
  struct stat st;
  std::string p = Str(path);
  if (::lstat(p.c_str(), &st) != 0) return PathError("lstat", path, errno);
  return InfoOf(st, BaseOf(path));
}

// Lists one folder without descending into it, leaving out "." and "..". A failure midway returns
// the error and drops the entries read so far.
Result<std::vector<DirEntry>> ReadDir(std::string_view path) {
  std::string p = Str(path);
  int fd = OpenRetry(p, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return PathError("open", path, errno);
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    // When fdopendir fails the descriptor still belongs to this function. After success it belongs
    // to the stream, and closedir closes both.
    int err = errno;
    ::close(fd);
    return PathError("open", path, err);
  }
  std::vector<DirEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It
    // must be cleared before each call, or a value left by an earlier call would look like a read
    // error.
    errno = 0;
    struct dirent* ent = ::readdir(dir);
    if (!ent) {
      int err = errno;
      if (err != 0) {
        ::closedir(dir);
        return PathError("readdirent", path, err);
      }
      break;
    }
    std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    DirEntry entry;
    entry.Name = Str(name);
    switch (ent->d_type) {
      case DT_REG: entry.Type = FileType::kRegular; break;
      case DT_DIR: entry.Type = FileType::kDirectory; break;
      case DT_LNK: entry.Type = FileType::kSymlink; break;
      case DT_UNKNOWN: {
        // Some file systems do not report types while listing.
        struct stat st;
        // Links are not followed, so the answer matches what DT_LNK would have said. If this call
        // fails, the entry is still listed.
        if (::fstatat(::dirfd(dir), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          entry.Type = TypeOfMode(st.st_mode);
        }
        break;
      }
      default: entry.Type = FileType::kOther; break;
    }
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  // The system returns entries in no fixed order. Sorting compares bytes, so "B" comes before "a".
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.Name < b.Name; });
  return entries;
}

// ---- Whole files ----

Status WriteFileAtomic(std::string_view path, std::string_view data, uint32_t mode) {
  // A device or a pipe at the path (/dev/null, /dev/stdout) takes the bytes as they come:
  // renaming over it would put a file in the device's place.
  if (struct stat st; ::stat(Str(path).c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    // Opened without kCreate: if the device has vanished since the check, this fails instead of
    // making an ordinary file. The mode argument plays no part on this path.
    BASE_ASSIGN(File out, File::Open(path, File::kWrite));
    BASE_TRY(out.Write(data));
    return out.Close();
  }
  const std::string dir = DirOf(path);
  // The temporary file sits in the target's own folder because rename cannot cross file systems.
  BASE_ASSIGN(File tmp, File::CreateTemp(dir, "." + BaseOf(path) + ".tmp-"));
  const std::string tmp_name = tmp.Name();
  // Shared exit for failures up to and including the rename. The error was built before this runs,
  // so the calls here cannot disturb its errno, and closing a file that is already closed does
  // nothing.
  auto fail = [&](Error err) -> Status {
    (void)tmp.Close();
    ::unlink(tmp_name.c_str());
    return err;
  };
  if (Status s = tmp.Write(data); !s) return fail(s.Err());
  // CreateTemp already asks for kPrivateFile, so only other modes need a change. Chmod on the open
  // file is not reduced by the umask, as a mode given to open would be.
  if (mode != kPrivateFile) {
    if (Status s = tmp.Chmod(mode); !s) return fail(s.Err());
  }
  // The bytes must reach storage before the rename; otherwise a crash could leave the target name
  // on an empty or partial file.
  if (Status s = tmp.Sync(); !s) return fail(s.Err());
  if (Status s = tmp.Close(); !s) return fail(s.Err());
  std::string target = Str(path);
  if (::rename(tmp_name.c_str(), target.c_str()) != 0) {
    return fail(LinkError("rename", tmp_name, path, errno));
  }
  // The new content is already in place here. An error now means only that the rename may not
  // survive a crash, not that the old file is still there.
  return SyncDir(dir);
}

Status RenameDurable(std::string_view old_path, std::string_view new_path) {
  BASE_TRY(Rename(old_path, new_path));
  // As in WriteFileAtomic, an error from this step comes after the rename has taken effect.
  return SyncDir(DirOf(new_path));
}

// ---- Folders, links, names ----

Status MkdirAll(std::string_view path, uint32_t mode) {
  std::string p = Str(path);
  struct stat st;
  if (::stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    // For "file/sub" the recursive call reaches "file", finds something other than a folder there
    // and reports that element, not the whole path.
    return PathError("mkdir", path, ENOTDIR);
  }
  size_t i = p.size();
  while (i > 0 && p[i - 1] == '/') --i;  // trailing separators
  size_t j = i;
  while (j > 0 && p[j - 1] != '/') --j;  // the last element
  // Parents are made first, by recursion. For "a/b/c/" i is 5 and j is 4, so the parent is "a/b".
  // The recursion ends at j of 0 (a bare name) or 1 (an element right under the root).
  if (j > 1) BASE_TRY(MkdirAll(p.substr(0, j - 1), mode));
  if (::mkdir(p.c_str(), static_cast<mode_t>(mode)) != 0) {
    int err = errno;
    // "a/." and a folder made meanwhile by someone else are fine.
    if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return PathError("mkdir", path, err);
  }
  return {};
}

Result<std::string> MkdirTemp(std::string_view dir, std::string_view prefix) {
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string name = JoinPath(dir, Str(prefix) + RandomHex(6));
    // mkdir fails on an existing name, so success proves that this call made the folder. Only
    // EEXIST leads to another random name; other errors would repeat and are returned at once.
    if (::mkdir(name.c_str(), kPrivateFolder) == 0) return name;
    if (errno != EEXIST) return PathError("mkdirtemp", JoinPath(dir, Str(prefix) + "*"), errno);
  }
  return PathError("mkdirtemp", JoinPath(dir, Str(prefix) + "*"), EEXIST);
}

Status Link(std::string_view old_path, std::string_view new_path) {
  if (::link(Str(old_path).c_str(), Str(new_path).c_str()) != 0) {
    return LinkError("link", old_path, new_path, errno);
  }
  return {};
}

Status Symlink(std::string_view old_path, std::string_view new_path) {
  if (::symlink(Str(old_path).c_str(), Str(new_path).c_str()) != 0) {
    return LinkError("symlink", old_path, new_path, errno);
  }
  return {};
}

Result<std::string> Readlink(std::string_view path) {
  const std::string p = Str(path);
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size());
    if (n < 0) return PathError("readlink", path, errno);
    // readlink adds no NUL and cuts long text without an error, so a completely filled buffer may
    // be incomplete. A target of exactly 256 bytes is therefore read again with 512.
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// An existing file at new_path is replaced in one step. The change is not flushed here;
// RenameDurable does that.
Status Rename(std::string_view old_path, std::string_view new_path) {
  if (::rename(Str(old_path).c_str(), Str(new_path).c_str()) != 0) {
    return LinkError("rename", old_path, new_path, errno);
  }
  return {};
}

Status Remove(std::string_view path) {
  std::string p = Str(path);
  if (::unlink(p.c_str()) == 0) return {};
  int err = errno;
  if (::rmdir(p.c_str()) == 0) return {};
  // Report the error of the call that fits the kind of path.
  if (errno != ENOTDIR) err = errno;
  return PathError("remove", path, err);
}

Status RemoveAll(std::string_view path) {
  std::error_code ec;
  // The error_code overload reports failures through ec instead of throwing. Links inside the tree
  // are removed themselves, not what they lead to.
  std::filesystem::remove_all(std::filesystem::path(Str(path)), ec);
  if (ec && ec.value() != ENOENT) return PathError("remove", path, ec.value());
  return {};
}

Status Chmod(std::string_view path, uint32_t mode) {
  if (::chmod(Str(path).c_str(), static_cast<mode_t>(mode)) != 0) return PathError("chmod", path, errno);
  return {};
}

// ---- Open files ----

Result<File> File::Open(std::string_view path, unsigned flags, uint32_t mode) {
  // With neither kRead nor kWrite the file is opened for reading. The mode matters only when
  // kCreate makes a new file, and the umask then reduces it.
  int oflags = (flags & kRead) && (flags & kWrite) ? O_RDWR : (flags & kWrite) ? O_WRONLY : O_RDONLY;
  if (flags & kCreate) oflags |= O_CREAT;
  if (flags & kExclusive) oflags |= O_EXCL;
  if (flags & kTruncate) oflags |= O_TRUNC;
  if (flags & kAppend) oflags |= O_APPEND;
  std::string p = Str(path);
  int fd = OpenRetry(p, oflags, static_cast<mode_t>(mode));
  if (fd < 0) return PathError("open", path, errno);
  return File(fd, std::move(p));
}

Result<File> File::CreateTemp(std::string_view dir, std::string_view prefix) {
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string name = JoinPath(dir, Str(prefix) + RandomHex(6));
    // O_EXCL makes the check and the creation one step, so two callers cannot end up with the same
    // file; a taken name leads to another try. Close does not delete the file, so the caller must
    // rename or remove it.
    int fd = OpenRetry(name, O_RDWR | O_CREAT | O_EXCL, kPrivateFile);
    if (fd >= 0) return File(fd, std::move(name));
    if (errno != EEXIST) return PathError("open", name, errno);
  }
  return PathError("createtemp", JoinPath(dir, Str(prefix) + "*"), EEXIST);
}

// Makes one successful read call, which may return fewer bytes than asked. Zero means the end of
// the file, or that n was zero.
Result<size_t> File::Read(void* buffer, size_t n) {
  if (!IsOpen()) return Error("read " + name_ + ": file already closed");
  for (;;) {
    ssize_t got = ::read(static_cast<int>(handle_), buffer, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return PathError("read", name_, errno);
  }
}

Result<size_t> File::ReadAt(void* buffer, size_t n, int64_t offset) {
  if (!IsOpen()) return Error("read " + name_ + ": file already closed");
  if (offset < 0) return Error("readat " + name_ + ": negative offset");
  auto* out = static_cast<char*>(buffer);
  size_t done = 0;
  // Unlike Read, this goes on until n bytes are in or the file ends, so a short count means the
  // end was reached. In a file of 10 bytes, 5 bytes at offset 8 give 2, then 0, and the result is
  // 2. pread leaves the position used by Read alone.
  while (done < n) {
    const off_t at = static_cast<off_t>(offset) + static_cast<off_t>(done);
    ssize_t got = ::pread(static_cast<int>(handle_), out + done, n - done, at);
    if (got < 0) {
      if (errno == EINTR) continue;
      return PathError("read", name_, errno);
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

Status File::Write(std::string_view data) {
  if (!IsOpen()) return Error("write " + name_ + ": file already closed");
  // write may take only part of the data, so the rest is offered again. On an error, some of the
  // bytes may already be in the file.
  while (!data.empty()) {
    ssize_t put = ::write(static_cast<int>(handle_), data.data(), data.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return PathError("write", name_, errno);
    }
    data.remove_prefix(static_cast<size_t>(put));
  }
  return {};
}

Status File::Sync() {
  if (!IsOpen()) return Error("sync " + name_ + ": file already closed");
  if (::fsync(static_cast<int>(handle_)) != 0) return PathError("sync", name_, errno);
  return {};
}

Status File::Chmod(uint32_t mode) {
  if (!IsOpen()) return Error("chmod " + name_ + ": file already closed");
  if (::fchmod(static_cast<int>(handle_), static_cast<mode_t>(mode)) != 0) {
    return PathError("chmod", name_, errno);
  }
  return {};
}

Result<FileInfo> File::Stat() {
  if (!IsOpen()) return Error("stat " + name_ + ": file already closed");
  struct stat st;
  if (::fstat(static_cast<int>(handle_), &st) != 0) return PathError("stat", name_, errno);
  // The details come from the open descriptor, but the name is the one used at opening, even if
  // the file has been renamed since.
  return InfoOf(st, BaseOf(name_));
}

Status File::Close() {
  if (!IsOpen()) return {};
  // The handle is cleared before the close, so a second Close returns success and cannot hit a
  // descriptor number that has been reused meanwhile.
  int fd = static_cast<int>(std::exchange(handle_, kNoHandle));
  // The descriptor is gone after close even when it reports an error; never retry it.
  if (::close(fd) != 0 && errno != EINTR) return PathError("close", name_, errno);
  return {};
}

// ---- Lock file ----

Result<FileLock> FileLock::Acquire(std::string_view path) {
  BASE_ASSIGN(File file, File::Open(path, File::kRead | File::kWrite | File::kCreate, kPrivateFile));
  // flock locks belong to the open file, so a second FileLock of this process conflicts
  // just as another process does; the kernel drops the lock when the process dies.
  while (::flock(static_cast<int>(file.handle_), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      // The error wraps ErrLocked, so callers can tell a held lock from other failures without
      // comparing texts.
      return Error::Wrapping(fmt::format("lock {}: {}", path, ErrLocked.Text()), ErrLocked);
    }
    return PathError("lock", path, errno);
  }
  // The lock lasts while this descriptor stays open, so the File moves into the FileLock. The lock
  // file itself is not deleted.
  return FileLock(std::move(file));
}

}  // namespace base::os
