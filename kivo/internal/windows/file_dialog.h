// The settings of the system's open dialog worked out from the framework's options: the
// dialog's option bits, the folder and file name it starts with, its button label and the
// patterns of its file-type filters. file_dialog_windows.h hands them to the shell's dialog.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/internal/platform/platform.h"

namespace kivo::windows {

// FILEOPENDIALOGOPTIONS bits the dialog gets on top of its own.
inline constexpr uint32_t kDialogPickFolders = 0x20;
inline constexpr uint32_t kDialogForceFileSystem = 0x40;
inline constexpr uint32_t kDialogAllowMultiSelect = 0x200;
inline constexpr uint32_t kDialogPathMustExist = 0x800;
inline constexpr uint32_t kDialogFileMustExist = 0x1000;
inline constexpr uint32_t kDialogForceShowHidden = 0x10000000;

uint32_t openDialogOptionBits(const platform::OpenDialogOptions& options);

// The label without its mnemonic marks ("_Open" shows as "Open").
std::string dialogButtonLabel(std::string_view label);

// Where the dialog starts: a path naming an existing folder opens that folder with no file
// name; any other path opens its parent folder with its last element as the file name.
struct DialogStart {
  std::string folder;
  std::string fileName;
};
DialogStart dialogStart(std::string_view defaultPath);

// One file type of the dialog: its name and its patterns joined with ";".
struct DialogFilter {
  std::string name;
  std::string spec;
};
// The filters that have extensions, each extension as "*.ext" ("*" as "*.*"; one leading dot
// of an extension is dropped).
std::vector<DialogFilter> dialogFilters(const std::vector<platform::FileFilter>& filters);

}  // namespace kivo::windows
