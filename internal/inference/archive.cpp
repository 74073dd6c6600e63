#include "internal/inference/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <limits>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "base/filepath.h"
#include "base/fmt.h"
#include "base/os/files.h"
#include "internal/inference/host_platform.h"

namespace murlo::inference {

using base::Error;
using base::Result;
using base::Status;
namespace filepath = base::filepath;
namespace os = base::os;

namespace {

constexpr size_t kCopyBuffer = 1 << 20;

Error UnsafePath(std::string_view name) {
  return Error(fmt::format("unsafe archive path {}", base::strconv::Quote(name)));
}

Error TooLarge() { return Error("engine archive is too large"); }

bool HasSymlinkType(std::string_view path) {
  Result<os::FileInfo> info = os::Lstat(path);
  return info.Ok() && info->Type == os::FileType::kSymlink;
}

struct ArchiveDeleter {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveDeleter>;

Error ArchiveError(struct archive* a, std::string_view what) {
  const char* text = archive_error_string(a);
  return Error(text ? std::string(text) : std::string(what));
}

// The limits and the running total of one extraction.
struct Extraction {
  const base::Context& ctx;
  struct archive* a;
  std::string dest;
  int64_t entry_limit;
  int64_t total_limit;
  int64_t total = 0;
  std::vector<char> buffer;
};

// Writes the current entry's data as a regular file of exactly its declared size.
Status WriteFile(Extraction& x, std::string_view name, int64_t size, uint32_t mode) {
  BASE_TRY(x.ctx.Check());
  if (size < 0 || size > x.entry_limit) return TooLarge();
  x.total += size;
  if (x.total > x.total_limit) return TooLarge();
  BASE_ASSIGN(std::string target, safePath(x.dest, name));
  BASE_TRY(os::MkdirAll(filepath::Dir(target), os::kPrivateFolder));
  BASE_ASSIGN(os::File file, os::File::Open(target,
                                            os::File::kWrite | os::File::kCreate | os::File::kTruncate,
                                            mode & 0755));
  Status copied;
  int64_t left = size;
  while (left > 0) {
    size_t want = static_cast<size_t>(std::min<int64_t>(left, x.buffer.size()));
    la_ssize_t n = archive_read_data(x.a, x.buffer.data(), want);
    if (n < 0) {
      copied = ArchiveError(x.a, "archive read failed");
      break;
    }
    if (n == 0) {
      copied = Error("unexpected EOF");
      break;
    }
    copied = file.Write(std::string_view(x.buffer.data(), static_cast<size_t>(n)));
    if (!copied.Ok()) break;
    left -= n;
  }
  Status closed = file.Close();
  if (!copied.Ok()) return copied;
  return closed;
}

// A link's text must name a file beside the link itself: one path element, not "." or "..".
bool IsBareName(std::string_view text) {
  if (text.empty() || text == "." || text == "..") return false;
  return text.find('/') == std::string_view::npos && text.find('\\') == std::string_view::npos;
}

// ---- The zip central directory ----
//
// libarchive turns every backslash in a zip entry name into a slash, which would make
// "a\..\..\x" a path with folder steps; the names are judged as the archive wrote them, so
// they are read from the central directory beside libarchive. The same directory declares
// every entry's size, so an archive too large to unpack is refused before any file is written,
// not after a gigabyte of it has been.

uint64_t LE(const std::string& b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return v;
}

// Exactly n bytes at offset, or false.
bool ReadAt(os::File& in, uint64_t offset, size_t n, std::string* out) {
  out->assign(n, '\0');
  if (offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
  Result<size_t> got = in.ReadAt(out->data(), n, static_cast<int64_t>(offset));
  return got.Ok() && *got == n;
}

struct ZipCentralEntry {
  std::string name;
  uint64_t size = 0;  // uncompressed, as declared
};

// The uncompressed size of the central entry at `at` whose 32-bit field is saturated: the
// first value of its zip64 extra field. False when the field is missing or short.
bool Zip64Size(const std::string& dir, size_t at, uint64_t* size) {
  size_t extra = at + 46 + LE(dir, at + 28, 2);
  const size_t end = extra + LE(dir, at + 30, 2);
  while (extra + 4 <= end) {
    uint64_t id = LE(dir, extra, 2);
    size_t len = LE(dir, extra + 2, 2);
    if (extra + 4 + len > end) return false;
    if (id == 0x0001) {
      if (len < 8) return false;
      *size = LE(dir, extra + 4, 8);
      return true;
    }
    extra += 4 + len;
  }
  return false;
}

// The entries of the central directory in its order; empty when it cannot be read (then
// libarchive's names are used, the sizes are checked as the entries are read, and libarchive
// reports the damage).
std::vector<ZipCentralEntry> ZipCentralDirectory(const std::string& path) {
  constexpr size_t kEOCD = 22;
  constexpr uint64_t kMaxDirectory = 64 << 20;
  std::vector<ZipCentralEntry> entries;
  Result<os::File> opened = os::File::Open(path, os::File::kRead);
  if (!opened.Ok()) return entries;
  os::File& in = *opened;
  Result<os::FileInfo> info = in.Stat();
  if (!info.Ok()) return entries;
  const uint64_t size = info->Size;
  if (size < kEOCD) return entries;
  const uint64_t tail_size = std::min<uint64_t>(size, kEOCD + 65535);
  std::string tail;
  if (!ReadAt(in, size - tail_size, tail_size, &tail)) return entries;
  size_t eocd = tail.rfind(std::string_view("PK\5\6", 4));
  if (eocd == std::string::npos || eocd + kEOCD > tail.size()) return entries;
  uint64_t count = LE(tail, eocd + 10, 2);
  uint64_t dir_size = LE(tail, eocd + 12, 4);
  uint64_t dir_offset = LE(tail, eocd + 16, 4);
  if (count == 0xffff || dir_size == 0xffffffff || dir_offset == 0xffffffff) {
    if (eocd < 20 || tail.compare(eocd - 20, 4, std::string_view("PK\6\7", 4)) != 0) return entries;
    std::string z64;
    if (!ReadAt(in, LE(tail, eocd - 20 + 8, 8), 56, &z64) ||
        z64.compare(0, 4, std::string_view("PK\6\6", 4)) != 0) {
      return entries;
    }
    count = LE(z64, 32, 8);
    dir_size = LE(z64, 40, 8);
    dir_offset = LE(z64, 48, 8);
  }
  std::string dir;
  if (dir_size > kMaxDirectory || !ReadAt(in, dir_offset, static_cast<size_t>(dir_size), &dir)) {
    return entries;
  }
  size_t at = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (at + 46 > dir.size() || dir.compare(at, 4, std::string_view("PK\1\2", 4)) != 0) return {};
    size_t name_len = LE(dir, at + 28, 2);
    size_t rest = name_len + LE(dir, at + 30, 2) + LE(dir, at + 32, 2);
    if (at + 46 + rest > dir.size()) return {};
    ZipCentralEntry e{dir.substr(at + 46, name_len), LE(dir, at + 24, 4)};
    if (e.size == 0xffffffff && !Zip64Size(dir, at, &e.size)) return {};
    entries.push_back(std::move(e));
    at += 46 + rest;
  }
  return entries;
}

// The limits applied to the sizes the central directory declares, before anything is
// written. Folder entries hold nothing. The sizes may lie, so the entries are checked again
// as they are written.
Status CheckDeclaredSizes(const std::vector<ZipCentralEntry>& entries, int64_t entry_limit,
                          int64_t total_limit) {
  int64_t total = 0;
  for (const ZipCentralEntry& e : entries) {
    if (e.name.ends_with('/')) continue;
    if (e.size > static_cast<uint64_t>(entry_limit)) return TooLarge();
    total += static_cast<int64_t>(e.size);
    if (total > total_limit) return TooLarge();
  }
  return {};
}

// The name the archive gave the entry libarchive calls `converted`, the index-th entry.
std::string RawZipName(const std::vector<ZipCentralEntry>& raw, size_t index, std::string_view converted) {
  auto same = [&](const std::string& r) {
    if (r.size() != converted.size()) return false;
    for (size_t i = 0; i < r.size(); ++i) {
      char c = r[i] == '\\' ? '/' : r[i];
      if (c != converted[i]) return false;
    }
    return true;
  };
  if (index < raw.size() && same(raw[index].name)) return raw[index].name;
  for (const ZipCentralEntry& r : raw) {
    if (same(r.name)) return r.name;
  }
  return std::string(converted);
}

Status ExtractZipEntry(Extraction& x, struct archive_entry* e, std::string_view name) {
  switch (archive_entry_filetype(e)) {
    case AE_IFDIR:
      return {};  // folders are made for the files in them
    case AE_IFLNK:
      return Error("zip symlinks are not supported");
    default:
      return WriteFile(x, name, archive_entry_size(e), archive_entry_perm(e));
  }
}

Status ExtractTarEntry(Extraction& x, struct archive_entry* e, std::string_view name) {
  // A hard link reads as a regular file here; it must not be taken for one.
  if (archive_entry_hardlink(e) != nullptr) {
    return Error(fmt::format("unsupported engine archive entry {}", base::strconv::Quote(name)));
  }
  switch (archive_entry_filetype(e)) {
    case AE_IFREG:
      return WriteFile(x, name, archive_entry_size(e), archive_entry_perm(e));
    case AE_IFLNK: {
      BASE_ASSIGN(std::string target, safePath(x.dest, name));
      const char* text = archive_entry_symlink(e);
      if (!text || !IsBareName(text)) return Error("unsafe archive symlink");
      BASE_TRY(os::MkdirAll(filepath::Dir(target), os::kPrivateFolder));
      return os::Symlink(text, target);
    }
    case AE_IFDIR: {
      BASE_ASSIGN(std::string target, safePath(x.dest, name));
      return os::MkdirAll(target, os::kPrivateFolder);
    }
    default:
      return Error(fmt::format("unsupported engine archive entry {}", base::strconv::Quote(name)));
  }
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

Status Walk(const std::string& dir, std::string_view want, std::string* found) {
  BASE_ASSIGN(std::vector<os::DirEntry> entries, os::ReadDir(dir));
  for (const os::DirEntry& e : entries) {
    std::string path = filepath::Join({dir, e.Name});
    if (e.IsDir()) {
      BASE_TRY(Walk(path, want, found));
    } else if (e.Name == want) {
      *found = path;
    }
  }
  return {};
}

}  // namespace

Result<std::string> safePath(std::string_view root, std::string_view name) {
  if (name.find('\\') != std::string_view::npos || filepath::IsAbs(name)) return UnsafePath(name);
  const std::string base = filepath::Clean(root);
  const std::string target = filepath::Join({base, name});
  Result<std::string> rel = filepath::Rel(base, target);
  if (!rel.Ok() || *rel == ".." || rel->starts_with(std::string("..") + filepath::kSeparator)) {
    return UnsafePath(name);
  }
  // Only the folders below the root are looked at: where the root itself lives is not the
  // archive's doing.
  for (std::string dir = filepath::Dir(target); dir != base && dir != filepath::Dir(dir);
       dir = filepath::Dir(dir)) {
    if (HasSymlinkType(dir)) return Error("archive path traverses a symlink");
  }
  if (HasSymlinkType(target)) return Error("archive entry replaces a symlink");
  return target;
}

Status extractArchive(const base::Context& ctx, std::string_view archive, std::string_view dest) {
  return extractArchiveLimits(ctx, archive, dest, kArchiveEntryLimit, kArchiveTotalLimit);
}

Status extractArchiveLimits(const base::Context& ctx, std::string_view archive,
                            std::string_view dest, int64_t entry_limit, int64_t total_limit) {
  const bool zip = EndsWith(archive, ".zip");
  ArchivePtr a(archive_read_new());
  if (!a) return Error("archive: out of memory");
  if (zip) {
    // The seekable reader follows the central directory, which is what names the entries.
    archive_read_support_format_zip_seekable(a.get());
  } else {
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
  }
  const std::string path(archive);
  const std::vector<ZipCentralEntry> central = zip ? ZipCentralDirectory(path) : std::vector<ZipCentralEntry>{};
  BASE_TRY(CheckDeclaredSizes(central, entry_limit, total_limit));
  if (archive_read_open_filename(a.get(), path.c_str(), 64 << 10) != ARCHIVE_OK) {
    return ArchiveError(a.get(), "cannot open archive");
  }
  Extraction x{ctx, a.get(), std::string(dest), entry_limit, total_limit, 0,
               std::vector<char>(kCopyBuffer)};
  for (size_t index = 0;; ++index) {
    if (!zip) BASE_TRY(ctx.Check());
    struct archive_entry* e = nullptr;
    int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) return {};
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return ArchiveError(a.get(), "archive read failed");
    const char* name = archive_entry_pathname(e);
    if (!name) return Error("archive entry without a readable name");
    if (zip) {
      BASE_TRY(ExtractZipEntry(x, e, RawZipName(central, index, name)));
    } else {
      BASE_TRY(ExtractTarEntry(x, e, name));
    }
  }
}

Result<std::string> findServer(std::string_view root) {
  const std::string want = "llama-server" + std::string(ExecutableSuffix());
  std::string found;
  BASE_TRY(os::Lstat(root));
  BASE_TRY(Walk(std::string(root), want, &found));
  if (found.empty()) return Error(fmt::format("engine archive did not contain {}", want));
  return found;
}

}  // namespace murlo::inference
