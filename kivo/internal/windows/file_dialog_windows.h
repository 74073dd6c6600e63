// The shell's open dialog behind the platform's Dialogs service, and the clearing of the
// application's recent documents in its jump list. Main thread only (the COM apartment's
// thread); the dialog runs its own modal loop there.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h
#include <shobjidl.h>

#include <functional>
#include <string>

#include "base/error.h"
#include "kivo/internal/platform/platform.h"

namespace kivo::windows {

class WinDialogs final : public platform::Dialogs {
 public:
  // `owner` gives the handle of a live top-level window of the backend, else none.
  explicit WinDialogs(std::function<HWND(platform::Window*)> owner) : owner_(std::move(owner)) {}
  // Calls `done` once before returning: the chosen paths in the dialog's order; none and no
  // error when the dialog is cancelled or fails; ErrUnsupported without the dialog class.
  void ShowOpenDialog(platform::Window* parent, const platform::OpenDialogOptions* options,
                      platform::OpenDialogDone done) override;

 private:
  std::function<HWND(platform::Window*)> owner_;
};

// The shell's open dialog, or none when its class cannot be made.
IFileOpenDialog* createOpenDialog();
// Adds `bits` to the dialog's options and sets its title, button label (mnemonic marks
// dropped), starting folder and file name, and file types.
void setupFileDialog(IFileDialog* dialog, uint32_t bits, const std::string& title,
                     const std::string& buttonLabel, const std::string& defaultPath,
                     const std::vector<platform::FileFilter>& filters);
// The file-system path of a shell item; empty when it has none.
std::string itemPath(IShellItem* item);

// Removes every recent and frequent destination of the application from its jump list.
base::Status clearRecentDocuments();

}  // namespace kivo::windows
