/*
 * Runs the shell's open dialog, hands back the chosen paths and clears the application's jump-list
 * destinations. ShowOpenDialog creates the dialog, passes the options through setupFileDialog,
 * blocks in Show and then turns the chosen shell items into paths with itemPath. The calling
 * thread must have COM initialized, since the objects come from CoCreateInstance.
 */
#include "kivo/internal/windows/file_dialog_windows.h"

#include <shlobj.h>

#include "kivo/internal/windows/file_dialog.h"
#include "kivo/internal/windows/ole_util_windows.h"

namespace kivo::windows {
namespace {

// The published class identifiers, spelled out: not every import library carries them.
constexpr CLSID kFileOpenDialog = {
    0xdc1c5a9c, 0xe88a, 0x4dde, {0xa5, 0xa1, 0x60, 0xf8, 0x2a, 0x20, 0xae, 0xf7}};
constexpr CLSID kApplicationDestinations = {
    0x86c14003, 0x4d6b, 0x4ef3, {0xa7, 0xb4, 0x05, 0x06, 0x66, 0x3b, 0x2e, 0x68}};

}  // namespace

// The pointer carries the reference CoCreateInstance made, which the caller has to release;
// ShowOpenDialog puts it in an ole::Ref.
IFileOpenDialog* createOpenDialog() {
  IFileOpenDialog* dialog = nullptr;
  HRESULT hr = CoCreateInstance(kFileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFileOpenDialog, reinterpret_cast<void**>(&dialog));
  return FAILED(hr) ? nullptr : dialog;
}

void setupFileDialog(IFileDialog* dialog, uint32_t bits, const std::string& title,
                     const std::string& buttonLabel, const std::string& defaultPath,
                     const std::vector<platform::FileFilter>& filters) {
  FILEOPENDIALOGOPTIONS current = 0;
  // SetOptions replaces the whole set, so the dialog's own defaults are read first; passing `bits`
  // alone would clear them.
  dialog->GetOptions(&current);
  dialog->SetOptions(current | bits);
  if (!title.empty()) dialog->SetTitle(ole::wide(title).c_str());
  if (!buttonLabel.empty()) dialog->SetOkButtonLabel(ole::wide(dialogButtonLabel(buttonLabel)).c_str());

  if (!defaultPath.empty()) {
    const DialogStart start = dialogStart(defaultPath);
    ole::Ref<IShellItem> folder;
    // A folder that can't be resolved is skipped, and the file name below is still set.
    if (SUCCEEDED(SHCreateItemFromParsingName(ole::wide(start.folder).c_str(), nullptr,
                                              IID_IShellItem, folder.outVoid()))) {
      dialog->SetFolder(folder.get());
    }
    if (!start.fileName.empty()) dialog->SetFileName(ole::wide(start.fileName).c_str());
  }

  const std::vector<DialogFilter> types = dialogFilters(filters);
  if (types.empty()) return;
  std::vector<std::wstring> texts;
  // Each type takes two neighbouring strings, the name at 2 * i and the patterns at 2 * i + 1. All
  // of them are stored before a pointer is taken, since a growing vector could move short strings
  // and leave c_str() dangling. `specs` only borrows from `texts`, so both must live through
  // SetFileTypes.
  texts.reserve(types.size() * 2);
  for (const DialogFilter& t : types) {
    texts.push_back(ole::wide(t.name));
    texts.push_back(ole::wide(t.spec));
  }
  std::vector<COMDLG_FILTERSPEC> specs;
  for (size_t i = 0; i < types.size(); i++) {
    specs.push_back({texts[2 * i].c_str(), texts[2 * i + 1].c_str()});
  }
  dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
}

std::string itemPath(IShellItem* item) {
  wchar_t* path = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) return "";
  std::string out = ole::narrow(path);
  // GetDisplayName allocates the string with the COM task allocator, so it is freed here, after
  // the copy.
  CoTaskMemFree(path);
  return out;
}

void WinDialogs::ShowOpenDialog(platform::Window* parent,
                                const platform::OpenDialogOptions* options,
                                platform::OpenDialogDone done) {
  ole::Ref<IFileOpenDialog> dialog(createOpenDialog());
  if (!dialog) {
    done({}, platform::UnsupportedError());
    return;
  }
  const platform::OpenDialogOptions none;
  // Null options mean the defaults; `none` has to outlive `o`, which may refer to it.
  const platform::OpenDialogOptions& o = options ? *options : none;
  setupFileDialog(dialog.get(), openDialogOptionBits(o), o.Title, o.ButtonLabel, o.DefaultPath,
                  o.Filters);
  HWND owner = parent && owner_ ? owner_(parent) : nullptr;
  if (FAILED(dialog->Show(owner))) {  // cancelled, or the dialog failed
    done({}, std::nullopt);
    return;
  }
  ole::Ref<IShellItemArray> results;
  if (FAILED(dialog->GetResults(results.out())) || !results) {
    done({}, std::nullopt);
    return;
  }
  std::vector<std::string> paths;
  DWORD count = 0;
  if (SUCCEEDED(results->GetCount(&count))) {
    for (DWORD i = 0; i < count; i++) {
      ole::Ref<IShellItem> item;
      // Items that can't be fetched or have no file-system path are left out, so `paths` can be
      // shorter than `count`.
      if (results->GetItemAt(i, item.out()) != S_OK || !item) continue;
      if (std::string path = itemPath(item.get()); !path.empty()) paths.push_back(std::move(path));
    }
  }
  done(std::move(paths), std::nullopt);
}

base::Status clearRecentDocuments() {
  ole::Ref<IApplicationDestinations> destinations;
  HRESULT hr = CoCreateInstance(kApplicationDestinations, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IApplicationDestinations, destinations.outVoid());
  if (FAILED(hr)) return ole::hresultError("CoCreateInstance", hr);
  hr = destinations->RemoveAllDestinations();
  if (FAILED(hr)) return ole::hresultError("IApplicationDestinations::RemoveAllDestinations", hr);
  return {};
}

}  // namespace kivo::windows
