// The file layer on Windows. Paths are UTF-8 in the program and UTF-16 at the Windows calls;
// both '/' and '\' separate path elements, and a path keeps the separators its caller gave.
// Permission bits do not exist here: as in Go, a mode without the owner's write bit makes a
// file read-only and the other bits are ignored. Handles are never inheritable.
#include "base/os/files.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <knownfolders.h>
#include <winioctl.h>
#include <shlobj.h>

#include <algorithm>
#include <cstddef>
#include <vector>
#include <system_error>

#include <fmt/format.h>

#include "base/os/syscall_windows.h"
#include "base/random.h"

namespace base::os {

namespace {

bool IsSep(char c) { return c == '/' || c == '\\'; }

// The length of the volume part: "C:", "\\server\share".
size_t VolumeLen(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') return 2;
  if (path.size() >= 2 && IsSep(path[0]) && IsSep(path[1])) {
    size_t i = path.find_first_of("/\\", 2);
    if (i == std::string_view::npos) return path.size();
    size_t j = path.find_first_of("/\\", i + 1);
    return j == std::string_view::npos ? path.size() : j;
  }
  return 0;
}

std::string BaseOf(std::string_view path) {
  path.remove_prefix(VolumeLen(path));
  while (path.size() > 1 && IsSep(path.back())) path.remove_suffix(1);
  size_t sep = path.find_last_of("/\\");
  return std::string(sep == std::string_view::npos || path.size() == 1 ? path : path.substr(sep + 1));
}

// The path up to and including its last separator ("" for a bare name), so that a sibling's
// name can be appended with the caller's own separator.
std::string DirPrefix(std::string_view path) {
  size_t sep = path.find_last_of("/\\");
  if (sep == std::string_view::npos) return path.size() >= 2 && path[1] == ':' ? std::string(path.substr(0, 2)) : "";
  return std::string(path.substr(0, sep + 1));
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && !IsSep(out.back())) out.push_back('\\');
  out.append(name);
  return out;
}

DWORD LastError() { return ::GetLastError(); }

int64_t UnixNano(const FILETIME& ft) {
  // FILETIME counts 100 ns from 1601-01-01.
  uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return (static_cast<int64_t>(ticks) - 116444736000000000LL) * 100;
}

FileInfo InfoOf(const BY_HANDLE_FILE_INFORMATION& d, std::string name, bool is_link) {
  FileInfo info;
  info.Name = std::move(name);
  if (is_link) {
    info.Type = FileType::kSymlink;
  } else if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    info.Type = FileType::kDirectory;
  } else {
    info.Type = FileType::kRegular;
  }
  info.Size = (static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
  info.Mode = (d.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  if (info.Type == FileType::kDirectory) info.Mode |= 0111;
  info.ModTimeUnixNano = UnixNano(d.ftLastWriteTime);
  info.Device = d.dwVolumeSerialNumber;
  info.Inode = (static_cast<uint64_t>(d.nFileIndexHigh) << 32) | d.nFileIndexLow;
  return info;
}

Result<FileInfo> StatPath(std::string_view op, std::string_view path, bool follow) {
  std::wstring w = Widen(path);
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE h = ::CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return PathError(op, path, LastError());
  BY_HANDLE_FILE_INFORMATION d;
  BOOL ok = ::GetFileInformationByHandle(h, &d);
  DWORD err = LastError();
  bool is_link = false;
  if (ok && !follow && (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    is_link = ::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
              (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
  }
  ::CloseHandle(h);
  if (!ok) return PathError(op, path, err);
  return InfoOf(d, BaseOf(path), is_link);
}

Result<std::string> KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  std::string out = SUCCEEDED(hr) && path ? Narrow(path) : "";
  ::CoTaskMemFree(path);
  if (out.empty()) return Error("");
  return out;
}

std::string envOrEmpty(const wchar_t* name) {
  wchar_t buf[32768];
  DWORD n = ::GetEnvironmentVariableW(name, buf, 32768);
  return n > 0 && n < 32768 ? Narrow(std::wstring_view(buf, n)) : "";
}

}  // namespace

// ---- Known folders ----

Result<std::string> HomeDir() {
  if (auto dir = KnownFolder(FOLDERID_Profile); dir.Ok()) return dir;
  std::string env = envOrEmpty(L"USERPROFILE");
  if (env.empty()) return Error("%userprofile% is not defined");
  return env;
}

Result<std::string> UserConfigDir() {
  if (auto dir = KnownFolder(FOLDERID_RoamingAppData); dir.Ok()) return dir;
  std::string env = envOrEmpty(L"AppData");
  if (env.empty()) return Error("%AppData% is not defined");
  return env;
}

Result<std::string> Getwd() {
  DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  std::wstring buf(n, L'\0');
  n = ::GetCurrentDirectoryW(n, buf.data());
  if (n == 0) return Error("getwd: " + ErrorText(LastError()));
  buf.resize(n);
  return Narrow(buf);
}

Result<std::string> Executable() {
  std::wstring buf(260, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return Error("GetModuleFileName: " + ErrorText(LastError()));
    if (n < buf.size()) {
      buf.resize(n);
      return Narrow(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

Result<std::string> Abs(std::string_view path) {
  std::wstring w = Widen(path.empty() ? "." : path);
  DWORD n = ::GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return Error(fmt::format("abs {}: {}", path, ErrorText(LastError())));
  std::wstring buf(n, L'\0');
  n = ::GetFullPathNameW(w.c_str(), n, buf.data(), nullptr);
  buf.resize(n);
  std::string out = Narrow(buf);
  // No trailing separator except on a volume's root ("C:\").
  while (out.size() > VolumeLen(out) + 1 && IsSep(out.back())) out.pop_back();
  return out;
}

// ---- Querying ----

Result<FileInfo> Stat(std::string_view path) { return StatPath("stat", path, true); }

Result<FileInfo> Lstat(std::string_view path) { return StatPath("lstat", path, false); }

Result<std::string> FinalPath(std::string_view path) {
  // Opened as any open opens it, following every reparse point, and asked where it got to: a
  // link's shown name (its print name) may differ from the target the system follows.
  HANDLE h = ::CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return PathError("open", path, LastError());
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) {
      DWORD err = LastError();
      ::CloseHandle(h);
      return PathError("open", path, err);
    }
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(n);  // the size needed, its terminating null included
  }
  ::CloseHandle(h);
  // The answer comes in the long form: "\\?\C:\x", or "\\?\UNC\server\share\x".
  if (buf.rfind(L"\\\\?\\UNC\\", 0) == 0) return Narrow(L"\\\\" + buf.substr(8));
  if (buf.rfind(L"\\\\?\\", 0) == 0) return Narrow(std::wstring_view(buf).substr(4));
  return Narrow(buf);
}

Result<std::vector<DirEntry>> ReadDir(std::string_view path) {
  std::wstring pattern = Widen(JoinPath(path, "*"));
  WIN32_FIND_DATAW data;
  HANDLE h = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  std::vector<DirEntry> entries;
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = LastError();
    // An empty folder has no entries at all on some file systems.
    if (err == ERROR_FILE_NOT_FOUND) {
      BASE_ASSIGN(FileInfo info, Stat(path));
      if (info.IsDir()) return entries;
    }
    return PathError("open", path, err);
  }
  do {
    std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    DirEntry entry;
    entry.Name = Narrow(name);
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK || data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT)) {
      entry.Type = FileType::kSymlink;
    } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      entry.Type = FileType::kDirectory;
    } else {
      entry.Type = FileType::kRegular;
    }
    entries.push_back(std::move(entry));
  } while (::FindNextFileW(h, &data));
  DWORD err = LastError();
  ::FindClose(h);
  if (err != ERROR_NO_MORE_FILES) return PathError("readdir", path, err);
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.Name < b.Name; });
  return entries;
}

// ---- Whole files ----

Status WriteFileAtomic(std::string_view path, std::string_view data, uint32_t mode) {
  const std::string prefix = DirPrefix(path);
  BASE_ASSIGN(File tmp, File::CreateTemp(prefix.empty() ? "." : prefix, "." + BaseOf(path) + ".tmp-"));
  const std::string tmp_name = tmp.Name();
  auto fail = [&](Error err) -> Status {
    (void)tmp.Close();
    ::SetFileAttributesW(Widen(tmp_name).c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(Widen(tmp_name).c_str());
    return err;
  };
  if (Status s = tmp.Write(data); !s) return fail(s.Err());
  if (Status s = tmp.Sync(); !s) return fail(s.Err());
  if (Status s = tmp.Close(); !s) return fail(s.Err());
  if ((mode & 0200) == 0) {
    if (Status s = Chmod(tmp_name, mode); !s) return fail(s.Err());
  }
  // The write-through flag returns only once the rename is on stable storage.
  if (!::MoveFileExW(Widen(tmp_name).c_str(), Widen(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail(LinkError("rename", tmp_name, path, LastError()));
  }
  return {};
}

// ---- Folders, links, names ----

Status MkdirAll(std::string_view path, uint32_t mode) {
  std::string p(path);
  DWORD attrs = ::GetFileAttributesW(Widen(p).c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return {};
    return PathError("mkdir", path, ERROR_DIRECTORY);
  }
  size_t vol = VolumeLen(p);
  size_t i = p.size();
  while (i > vol && IsSep(p[i - 1])) --i;  // trailing separators
  size_t j = i;
  while (j > vol && !IsSep(p[j - 1])) --j;  // the last element
  if (j > vol + 1) BASE_TRY(MkdirAll(p.substr(0, j - 1), mode));
  if (!::CreateDirectoryW(Widen(p).c_str(), nullptr)) {
    DWORD err = LastError();
    attrs = ::GetFileAttributesW(Widen(p).c_str());
    // "a/." and a folder made meanwhile by someone else are fine.
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return {};
    return PathError("mkdir", path, err);
  }
  return {};
}

Result<std::string> MkdirTemp(std::string_view dir, std::string_view prefix) {
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string name = JoinPath(dir, std::string(prefix) + RandomHex(6));
    if (::CreateDirectoryW(Widen(name).c_str(), nullptr)) return name;
    DWORD err = LastError();
    if (err != ERROR_ALREADY_EXISTS) return PathError("mkdirtemp", JoinPath(dir, std::string(prefix) + "*"), err);
  }
  return PathError("mkdirtemp", JoinPath(dir, std::string(prefix) + "*"), ERROR_ALREADY_EXISTS);
}

Status Link(std::string_view old_path, std::string_view new_path) {
  if (!::CreateHardLinkW(Widen(new_path).c_str(), Widen(old_path).c_str(), nullptr)) {
    return LinkError("link", old_path, new_path, LastError());
  }
  return {};
}

Status Symlink(std::string_view old_path, std::string_view new_path) {
  // The link's text uses the system's separator; a link to a folder must say so.
  std::string target(old_path);
  std::replace(target.begin(), target.end(), '/', '\\');
  std::string resolved = IsSep(target.empty() ? 'x' : target[0]) || (target.size() >= 2 && target[1] == ':')
                             ? target
                             : DirPrefix(new_path) + target;
  DWORD attrs = ::GetFileAttributesW(Widen(resolved).c_str());
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  if (!::CreateSymbolicLinkW(Widen(new_path).c_str(), Widen(target).c_str(), flags)) {
    DWORD err = ::GetLastError();
    // Systems before the unprivileged flag refuse it as an invalid parameter.
    if (err != ERROR_INVALID_PARAMETER ||
        !::CreateSymbolicLinkW(Widen(new_path).c_str(), Widen(target).c_str(),
                               flags & ~static_cast<DWORD>(SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))) {
      return LinkError("symlink", old_path, new_path, err == ERROR_INVALID_PARAMETER ? ::GetLastError() : err);
    }
  }
  return {};
}

namespace {

// The layout of a symbolic link's reparse data, as the file-system control interface
// documents it (the mingw headers do not declare it).
struct SymlinkReparseData {
  ULONG ReparseTag;
  USHORT ReparseDataLength;
  USHORT Reserved;
  USHORT SubstituteNameOffset;
  USHORT SubstituteNameLength;
  USHORT PrintNameOffset;
  USHORT PrintNameLength;
  ULONG Flags;  // absent for mount points, whose path buffer starts here
};
constexpr ULONG kSymlinkFlagRelative = 1;

}  // namespace

Result<std::string> Readlink(std::string_view path) {
  HANDLE h = ::CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return PathError("readlink", path, LastError());
  std::vector<unsigned char> buf(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  BOOL ok = ::DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buf.data(), static_cast<DWORD>(buf.size()), &got,
                              nullptr);
  DWORD err = LastError();
  ::CloseHandle(h);
  if (!ok) return PathError("readlink", path, err == ERROR_NOT_A_REPARSE_POINT ? ERROR_INVALID_PARAMETER : err);
  const auto* data = reinterpret_cast<const SymlinkReparseData*>(buf.data());
  const unsigned char* names;
  if (data->ReparseTag == IO_REPARSE_TAG_SYMLINK) {
    names = buf.data() + sizeof(SymlinkReparseData);
  } else if (data->ReparseTag == IO_REPARSE_TAG_MOUNT_POINT) {
    names = buf.data() + offsetof(SymlinkReparseData, Flags);
  } else {
    return PathError("readlink", path, ERROR_INVALID_PARAMETER);
  }
  auto name_at = [&](USHORT offset, USHORT length) {
    return std::wstring(reinterpret_cast<const wchar_t*>(names + offset), length / sizeof(wchar_t));
  };
  std::wstring text = name_at(data->PrintNameOffset, data->PrintNameLength);
  if (text.empty()) {
    text = name_at(data->SubstituteNameOffset, data->SubstituteNameLength);
    if (text.rfind(L"\\??\\", 0) == 0) text = text.substr(4);
  }
  (void)kSymlinkFlagRelative;
  return Narrow(text);
}

Status Rename(std::string_view old_path, std::string_view new_path) {
  if (!::MoveFileExW(Widen(old_path).c_str(), Widen(new_path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return LinkError("rename", old_path, new_path, LastError());
  }
  return {};
}

Status RenameDurable(std::string_view old_path, std::string_view new_path) {
  // The write-through flag returns only once the rename is on stable storage.
  if (!::MoveFileExW(Widen(old_path).c_str(), Widen(new_path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return LinkError("rename", old_path, new_path, LastError());
  }
  return {};
}

Status Remove(std::string_view path) {
  std::wstring w = Widen(path);
  if (::DeleteFileW(w.c_str())) return {};
  DWORD err = LastError();
  if (::RemoveDirectoryW(w.c_str())) return {};
  DWORD dir_err = LastError();
  // Report the error of the call that fits the kind of path; a read-only file is made
  // writable and removed, as Go does.
  DWORD attrs = ::GetFileAttributesW(w.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
      err = dir_err;
    } else if ((attrs & FILE_ATTRIBUTE_READONLY) &&
               ::SetFileAttributesW(w.c_str(), attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
      if (::DeleteFileW(w.c_str())) return {};
      err = LastError();
    }
  }
  return PathError("remove", path, err);
}

// Not std::filesystem::remove_all: libstdc++'s lists a folder again for as long as it is not
// empty, and a file that another process holds open stays listed (its deletion pending until
// it is closed), so the call never returned. Here every entry is tried once, links are removed
// rather than followed, and the first failure is reported, as Go does.
Status RemoveAll(std::string_view path) {
  Status first;
  auto keep = [&first](const Status& s) {
    if (first.Ok() && !s.Ok() && !Is(s.Err(), ErrNotExist)) first = s;
  };
  Result<FileInfo> info = Lstat(path);
  if (!info.Ok()) {
    keep(info.Err());
    return first;
  }
  if (info->IsDir()) {
    Result<std::vector<DirEntry>> entries = ReadDir(path);
    if (entries.Ok()) {
      for (const DirEntry& e : *entries) keep(RemoveAll(JoinPath(path, e.Name)));
    } else {
      keep(entries.Err());
    }
  }
  keep(Remove(path));
  return first;
}

Status Chmod(std::string_view path, uint32_t mode) {
  std::wstring w = Widen(path);
  DWORD attrs = ::GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return PathError("chmod", path, LastError());
  DWORD want = (mode & 0200) ? attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY) : attrs | FILE_ATTRIBUTE_READONLY;
  if (want != attrs && !::SetFileAttributesW(w.c_str(), want)) return PathError("chmod", path, LastError());
  return {};
}

// ---- Open files ----

Result<File> File::Open(std::string_view path, unsigned flags, uint32_t mode) {
  DWORD access = 0;
  if (flags & kRead) access |= GENERIC_READ;
  if (flags & kWrite) access |= (flags & kAppend) ? FILE_APPEND_DATA : GENERIC_WRITE;
  if (access == 0) access = GENERIC_READ;
  DWORD disposition;
  if ((flags & kCreate) && (flags & kExclusive)) {
    disposition = CREATE_NEW;
  } else if ((flags & kCreate) && (flags & kTruncate)) {
    disposition = CREATE_ALWAYS;
  } else if (flags & kCreate) {
    disposition = OPEN_ALWAYS;
  } else if (flags & kTruncate) {
    disposition = TRUNCATE_EXISTING;
  } else {
    disposition = OPEN_EXISTING;
  }
  DWORD attrs = (flags & kCreate) && (mode & 0200) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  // Others may read, write, rename and delete the file while it is open, as on POSIX
  // systems: a file being replaced atomically may be open elsewhere.
  HANDLE h = ::CreateFileW(Widen(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, disposition, attrs, nullptr);
  if (h == INVALID_HANDLE_VALUE) return PathError("open", path, LastError());
  return File(reinterpret_cast<intptr_t>(h), std::string(path));
}

Result<File> File::CreateTemp(std::string_view dir, std::string_view prefix) {
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string name = JoinPath(dir, std::string(prefix) + RandomHex(6));
    HANDLE h = ::CreateFileW(Widen(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return File(reinterpret_cast<intptr_t>(h), std::move(name));
    DWORD err = LastError();
    if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) return PathError("open", name, err);
  }
  return PathError("createtemp", JoinPath(dir, std::string(prefix) + "*"), ERROR_FILE_EXISTS);
}

Result<size_t> File::Read(void* buffer, size_t n) {
  if (!IsOpen()) return Error("read " + name_ + ": file already closed");
  DWORD chunk = n > 1u << 30 ? 1u << 30 : static_cast<DWORD>(n);
  DWORD got = 0;
  if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, chunk, &got, nullptr)) {
    DWORD err = LastError();
    if (err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE) return size_t{0};
    return PathError("read", name_, err);
  }
  return static_cast<size_t>(got);
}

Result<size_t> File::ReadAt(void* buffer, size_t n, int64_t offset) {
  if (!IsOpen()) return Error("read " + name_ + ": file already closed");
  if (offset < 0) return Error("readat " + name_ + ": negative offset");
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  // A positioned read moves the position of a synchronous handle: put it back afterwards.
  LARGE_INTEGER zero{}, saved{};
  if (!::SetFilePointerEx(h, zero, &saved, FILE_CURRENT)) return PathError("seek", name_, LastError());
  auto* out = static_cast<char*>(buffer);
  size_t done = 0;
  Status failed;
  while (done < n) {
    uint64_t at = static_cast<uint64_t>(offset) + done;
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(at);
    ov.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD chunk = n - done > 1u << 30 ? 1u << 30 : static_cast<DWORD>(n - done);
    DWORD got = 0;
    if (!::ReadFile(h, out + done, chunk, &got, &ov)) {
      DWORD err = LastError();
      if (err == ERROR_HANDLE_EOF) break;
      failed = PathError("read", name_, err);
      break;
    }
    if (got == 0) break;
    done += got;
  }
  ::SetFilePointerEx(h, saved, nullptr, FILE_BEGIN);
  if (!failed.Ok()) return failed.Err();
  return done;
}

Status File::Write(std::string_view data) {
  if (!IsOpen()) return Error("write " + name_ + ": file already closed");
  while (!data.empty()) {
    DWORD chunk = data.size() > 1u << 30 ? 1u << 30 : static_cast<DWORD>(data.size());
    DWORD put = 0;
    if (!::WriteFile(reinterpret_cast<HANDLE>(handle_), data.data(), chunk, &put, nullptr)) {
      return PathError("write", name_, LastError());
    }
    data.remove_prefix(put);
  }
  return {};
}

Status File::Sync() {
  if (!IsOpen()) return Error("sync " + name_ + ": file already closed");
  if (!::FlushFileBuffers(reinterpret_cast<HANDLE>(handle_))) return PathError("sync", name_, LastError());
  return {};
}

Status File::Chmod(uint32_t mode) {
  if (!IsOpen()) return Error("chmod " + name_ + ": file already closed");
  return os::Chmod(name_, mode);
}

Result<FileInfo> File::Stat() {
  if (!IsOpen()) return Error("stat " + name_ + ": file already closed");
  BY_HANDLE_FILE_INFORMATION d;
  if (!::GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_), &d)) {
    return PathError("stat", name_, LastError());
  }
  return InfoOf(d, BaseOf(name_), false);
}

Status File::Close() {
  if (!IsOpen()) return {};
  HANDLE h = reinterpret_cast<HANDLE>(std::exchange(handle_, kNoHandle));
  if (!::CloseHandle(h)) return PathError("close", name_, LastError());
  return {};
}

// ---- Lock file ----

Result<FileLock> FileLock::Acquire(std::string_view path) {
  BASE_ASSIGN(File file, File::Open(path, File::kRead | File::kWrite | File::kCreate, kPrivateFile));
  // Byte-range locks belong to the handle, so a second FileLock of this process conflicts
  // just as another process does; the system releases them when the process ends.
  OVERLAPPED ov{};
  if (!::LockFileEx(reinterpret_cast<HANDLE>(file.handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                    0, MAXDWORD, MAXDWORD, &ov)) {
    DWORD err = LastError();
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) {
      return Error::Wrapping(fmt::format("lock {}: {}", path, ErrLocked.Text()), ErrLocked);
    }
    return PathError("lock", path, err);
  }
  return FileLock(std::move(file));
}

}  // namespace base::os
