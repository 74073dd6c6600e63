/*
 * Plain translations from open-dialog options to the values a dialog takes, with no Windows API
 * calls and no shared state; only dialogStart looks beyond its arguments, asking the file system
 * whether the default path is a folder.
 */
#include "kivo/internal/windows/file_dialog.h"

#include "base/filepath.h"
#include "base/os/files.h"
#include "base/strings.h"

namespace kivo::windows {

uint32_t openDialogOptionBits(const platform::OpenDialogOptions& options) {
  uint32_t bits = kDialogForceFileSystem | kDialogPathMustExist;
  // Picking folders and requiring an existing file exclude each other: several folders give 0x40 |
  // 0x800 | 0x20 | 0x200 = 0xa60.
  bits |= options.OpenDirectories ? kDialogPickFolders : kDialogFileMustExist;
  if (options.Multiple) bits |= kDialogAllowMultiSelect;
  if (options.ShowHiddenFiles) bits |= kDialogForceShowHidden;
  return bits;
}

std::string dialogButtonLabel(std::string_view label) {
  return base::strings::ReplaceAll(label, "_", "");
}

DialogStart dialogStart(std::string_view defaultPath) {
  if (defaultPath.empty()) return {};
  // A failed Stat counts as "not a folder", so a missing path still splits into parent and name.
  if (base::Result<base::os::FileInfo> info = base::os::Stat(defaultPath); info.Ok() && info->IsDir()) {
    return {std::string(defaultPath), ""};
  }
  return {base::filepath::Dir(defaultPath), base::filepath::Base(defaultPath)};
}

std::vector<DialogFilter> dialogFilters(const std::vector<platform::FileFilter>& filters) {
  std::vector<DialogFilter> out;
  for (const platform::FileFilter& f : filters) {
    if (f.Extensions.empty()) continue;
    std::vector<std::string> patterns;
    for (std::string_view ext : f.Extensions) {
      if (ext == "*") {
        patterns.push_back("*.*");
        continue;
      }
      if (ext.starts_with('.')) ext.remove_prefix(1);
      patterns.push_back("*." + std::string(ext));
    }
    out.push_back({f.Name, base::strings::Join(patterns, ";")});
  }
  return out;
}

}  // namespace kivo::windows
