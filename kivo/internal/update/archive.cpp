/*
 * Unpacks a gzip-compressed tar stream into a folder through libarchive. libarchive pulls
 * compressed bytes from the Reader by way of a callback, and ExtractArchive walks the entries one
 * at a time, checking the name, kind and link target before it creates anything for that entry.
 * All creation goes through a Root that refuses to pass through symbolic links, so a link unpacked
 * earlier cannot redirect a later entry. The first error ends the run, and entries already written
 * stay in place.
 */
#include "kivo/internal/update/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <vector>

#include <fmt/format.h>

#include "base/path.h"
#include "base/strconv.h"
#include "kivo/internal/update/root.h"

namespace kivo::update {

using base::Error;
using base::Status;

namespace {

// 64 KiB, used both for the compressed input and for copying file contents out.
constexpr size_t kBuffer = 64 << 10;

struct ArchiveDeleter {
  void operator()(struct archive* a) const { archive_read_free(a); }
};

// libarchive pulls the compressed stream through this callback.
struct Source {
  Reader& reader;
  // Lent to libarchive as the current block, so it must keep its contents until the next callback.
  std::vector<char> buffer;
  // Keeps the Reader's own error, since libarchive can only carry a number and a text.
  std::optional<Error> err;
};

// A result of 0 tells libarchive that the input has ended, and -1 that reading failed.
la_ssize_t ReadCallback(struct archive* a, void* data, const void** block) {
  auto* s = static_cast<Source*>(data);
  base::Result<size_t> n = s->reader.Read(s->buffer.data(), s->buffer.size());
  if (!n.Ok()) {
    s->err = n.Err();
    archive_set_error(a, EIO, "%s", n.Err().Text().c_str());
    return -1;
  }
  *block = s->buffer.data();
  return static_cast<la_ssize_t>(*n);
}

// Prefers the Reader's error to libarchive's text, which may be null.
Error ReadError(struct archive* a, const Source& src) {
  if (src.err) return *src.err;
  const char* text = archive_error_string(a);
  return Error(text ? text : "damaged update archive");
}

std::string Quote(std::string_view s) { return base::strconv::Quote(s); }

Status WriteFile(struct archive* a, const Source& src, const Root& root, std::string_view name, uint32_t mode) {
  // The parent folder: "app/bin/murlo" gives "app/bin", and a name without a slash gives an empty
  // string, for which no folder is made.
  const std::string_view dir = name.substr(0, name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/'));
  if (!dir.empty()) BASE_TRY(root.MkdirAll(dir, 0755));
  // Keeps only the permission bits, dropping setuid and the like, and adds owner write: 0555
  // becomes 0755.
  BASE_ASSIGN(base::os::File file, root.Create(name, (mode & 0777) | 0200, /*truncate=*/true));
  std::vector<char> buffer(kBuffer);
  Status copied;
  for (;;) {
    la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      copied = ReadError(a, src);
      break;
    }
    copied = file.Write(std::string_view(buffer.data(), static_cast<size_t>(n)));
    if (!copied.Ok()) break;
  }
  // Closed after a failed copy too. The copy error is reported first, but a failing close alone
  // also fails the entry, since it can mean that data was not stored.
  Status closed = file.Close();
  if (!copied.Ok()) return copied;
  return closed;
}

}  // namespace

Status ExtractArchive(Reader& reader, std::string_view folder) {
  std::unique_ptr<struct archive, ArchiveDeleter> a(archive_read_new());
  if (!a) return Error("out of memory");
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  Source src{reader, std::vector<char>(kBuffer), std::nullopt};
  if (archive_read_open(a.get(), &src, nullptr, ReadCallback, nullptr) != ARCHIVE_OK) {
    return ReadError(a.get(), src);
  }
  const Root root{std::string(folder), Root::Links::kRefuse};
  for (bool first = true;; first = false) {
    struct archive_entry* e = nullptr;
    const int r = archive_read_next_header(a.get(), &e);
    // The stream must be gzip: libarchive would also take a bare tar.
    if (first && r != ARCHIVE_FATAL && archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP) {
      return Error("gzip: invalid header");
    }
    if (r == ARCHIVE_EOF) return {};
    // A warning still leaves a usable entry, so only worse results stop the run.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return ReadError(a.get(), src);
    const char* raw = archive_entry_pathname(e);
    const std::string stored = raw ? raw : "";
    // Cleaning comes before the check: "a/../b" becomes "b" and is accepted, while "a/../../evil"
    // becomes "../evil" and is refused. Messages quote the stored name, not the cleaned one.
    const std::string name = base::path::Clean(stored);
    if (!validRelative(name)) return Error(fmt::format("invalid path in update archive: {}", Quote(stored)));
    // A hard link reads as a regular file; it is not one.
    if (archive_entry_hardlink(e) != nullptr) {
      return Error(fmt::format("unsupported entry in update archive: {}", Quote(stored)));
    }
    switch (archive_entry_filetype(e)) {
      case AE_IFREG:
        BASE_TRY(WriteFile(a.get(), src, root, name, archive_entry_perm(e)));
        break;
      case AE_IFLNK: {
        const char* t = archive_entry_symlink(e);
        const std::string target = t ? t : "";
        // The target is judged from the link's own place: for "app/lib", "../share" stays inside,
        // but "../../x" leaves the folder.
        if (!linkStaysInside(name, target)) {
          return Error(fmt::format("update archive link {} points outside the app", Quote(stored)));
        }
        const size_t slash = name.rfind('/');
        if (slash != std::string::npos) BASE_TRY(root.MkdirAll(name.substr(0, slash), 0755));
        BASE_TRY(root.Symlink(target, name));
        break;
      }
      case AE_IFDIR:
        BASE_TRY(root.MkdirAll(name, 0755));
        break;
      default:
        return Error(fmt::format("unsupported entry in update archive: {}", Quote(stored)));
    }
  }
}

}  // namespace kivo::update
