// Small helpers of the data-transfer, accessibility and menu code of the Windows layer: the
// error of a failed COM call, UTF-16 strings, the DPI of a window and a COM reference holder.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace kivo::windows::ole {

// "kivo: <operation> failed (HRESULT 0x%08x)".
base::Error hresultError(std::string_view operation, HRESULT hr);

// NUL-terminated UTF-16 of UTF-8 text (NUL characters dropped, invalid bytes as U+FFFD).
std::wstring wide(std::string_view text);
// UTF-16 units up to the first NUL (or `n` units) as UTF-8; unpaired surrogates as U+FFFD.
std::string narrow(const wchar_t* units, size_t n = static_cast<size_t>(-1));

// The DPI of the window (per-monitor when the system tells it), else of the system, else 96.
UINT windowDPI(HWND hwnd);
// The DPI of the top-level window that holds `hwnd`.
UINT topLevelDPI(HWND hwnd);

// Releases a COM pointer when it goes out of scope.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p) : p_(p) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { reset(); }
  void reset(T* p = nullptr) {
    if (p_) p_->Release();
    p_ = p;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T** out() {
    reset();
    return &p_;
  }
  void** outVoid() { return reinterpret_cast<void**>(out()); }

 private:
  T* p_ = nullptr;
};

}  // namespace kivo::windows::ole
