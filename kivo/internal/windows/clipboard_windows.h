// The system clipboard for the framework: writes a transfer payload through OLE with delayed
// rendering (each Windows format is made only when some program pastes it), reads the
// clipboard back into a payload (the program's own data straight from memory while it owns
// the clipboard), and flushes the program's data to plain global memory before it exits.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "kivo/internal/platform/platform.h"

namespace kivo::windows {

extern const base::Error ErrClipboardReserved;  // "kivo: clipboard cannot contain native ownership metadata"
extern const base::Error ErrClipboardRegister;  // "kivo: cannot register clipboard format"
extern const base::Error ErrClipboardBusy;      // "kivo: the clipboard is busy"
extern const base::Error ErrClipboardTooLarge;  // "kivo: clipboard representation exceeds 64 MiB"
extern const base::Error ErrClipboardLock;      // "kivo: cannot lock clipboard data"
extern const base::Error ErrClipboardChanged;   // "kivo: clipboard contents changed while reading"

class WinClipboard final : public platform::Clipboard {
 public:
  // `owner` gives the window that opens the clipboard (the backend's application window).
  explicit WinClipboard(std::function<HWND()> owner);

  void Close() override;
  base::Status Flush() override;
  base::Result<transfer::Data> ReadData(const std::vector<transfer::Format>& formats) override;
  std::string ReadText() override;
  base::Status WriteData(const transfer::Data& data, std::function<void()> released) override;
  void WriteText(std::string_view text) override;

 private:
  bool open();
  std::function<HWND()> owner_;
};

}  // namespace kivo::windows
