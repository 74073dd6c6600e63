/*
 * Turns a list of in-memory entries into one archive on disk through libarchive. The path's suffix
 * picks the format, then each entry passes in list order through a fresh header object, followed
 * by content for regular files. The first failing step ends the run with libarchive's own message.
 */
#include "testing/archive/archive_writer.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace testing_support {

namespace {

// Copies the text into the error, so the result outlives the handle the caller frees on return.
base::Error Failed(struct archive* a) {
  const char* text = archive_error_string(a);
  return base::Error(std::string("write archive: ") + (text ? text : "failed"));
}

}  // namespace

base::Status WriteArchive(const std::string& path, const std::vector<ArchiveEntry>& entries) {
  std::unique_ptr<struct archive, int (*)(struct archive*)> a(archive_write_new(), archive_write_free);
  if (path.ends_with(".zip")) {
    archive_write_set_format_zip(a.get());
  } else {
    archive_write_set_format_pax_restricted(a.get());
    archive_write_add_filter_gzip(a.get());
  }
  if (archive_write_open_filename(a.get(), path.c_str()) != ARCHIVE_OK) return Failed(a.get());
  for (const ArchiveEntry& e : entries) {
    std::unique_ptr<struct archive_entry, void (*)(struct archive_entry*)> ae(archive_entry_new(),
                                                                             archive_entry_free);
    archive_entry_set_pathname(ae.get(), e.Name.c_str());
    archive_entry_set_perm(ae.get(), e.Mode);
    switch (e.Type) {
      case ArchiveEntry::kFile:
        archive_entry_set_filetype(ae.get(), AE_IFREG);
        // The size must be set before the header is written; data "abc" declares 3 bytes.
        archive_entry_set_size(ae.get(), static_cast<la_int64_t>(e.Data.size()));
        break;
      case ArchiveEntry::kDir:
        archive_entry_set_filetype(ae.get(), AE_IFDIR);
        break;
      case ArchiveEntry::kSymlink:
        archive_entry_set_filetype(ae.get(), AE_IFLNK);
        archive_entry_set_symlink(ae.get(), e.Data.c_str());
        break;
      case ArchiveEntry::kHardlink:
        archive_entry_set_filetype(ae.get(), AE_IFREG);
        archive_entry_set_hardlink(ae.get(), e.Data.c_str());
        break;
      case ArchiveEntry::kFifo:
        archive_entry_set_filetype(ae.get(), AE_IFIFO);
        break;
    }
    // Even a warning from libarchive counts as failure here.
    if (archive_write_header(a.get(), ae.get()) != ARCHIVE_OK) return Failed(a.get());
    // Links keep their target in Data, so only files write it as content. A short count fails like
    // an error code.
    if (e.Type == ArchiveEntry::kFile && !e.Data.empty() &&
        archive_write_data(a.get(), e.Data.data(), e.Data.size()) !=
            static_cast<la_ssize_t>(e.Data.size())) {
      return Failed(a.get());
    }
  }
  // Closing writes the archive's tail; the deleter would close too, but its result is dropped.
  if (archive_write_close(a.get()) != ARCHIVE_OK) return Failed(a.get());
  return {};
}

}  // namespace testing_support
