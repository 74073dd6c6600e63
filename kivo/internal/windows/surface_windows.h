// The surface of a window with framework-drawn content: a child window ("KivoSurface") over
// the whole client area that turns paint, keyboard, pointer, focus and input-method messages
// into surface events, and presents CPU-rendered frames through GDI or, in windows without a
// redirection bitmap, through DirectComposition. Windows builds only.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "kivo/internal/platform/surface.h"
#include "kivo/internal/windows/composition.h"
#include "kivo/internal/windows/input.h"
#include "kivo/internal/windows/win32_windows.h"
// After windows.h, which it needs.
#include <imm.h>

namespace kivo::webview2 {
class surfaceSide;
class webLayer;
}  // namespace kivo::webview2

namespace kivo::windows {

class Backend;
class window;

// The IMM32 procedures the surface uses, bound from imm32.dll on first use. Tests replace
// entries to play an input method, which Wine does not provide.
struct immProcs {
  HIMC(WINAPI* GetContext)(HWND) = nullptr;
  BOOL(WINAPI* ReleaseContext)(HWND, HIMC) = nullptr;
  LONG(WINAPI* GetCompositionStringW)(HIMC, DWORD, LPVOID, DWORD) = nullptr;
  BOOL(WINAPI* NotifyIME)(HIMC, DWORD, DWORD, DWORD) = nullptr;
  BOOL(WINAPI* AssociateContextEx)(HWND, HIMC, DWORD) = nullptr;
  BOOL(WINAPI* SetCompositionWindow)(HIMC, LPCOMPOSITIONFORM) = nullptr;
  BOOL(WINAPI* SetCandidateWindow)(HIMC, LPCANDIDATEFORM) = nullptr;
};
immProcs& imm();

class surface final : public platform::Surface, public platform::MaterialSurface {
 public:
  explicit surface(std::shared_ptr<window> w);
  ~surface() override;

  // ---- platform::Surface ----
  void CancelDataDrag() override;
  platform::SurfaceNative Native() override;
  void PlaceWebViews(const std::vector<platform::WebViewPlacement>& placements) override;
  void PresentPixels(std::span<const uint8_t> pixels, int64_t width, int64_t height,
                     int64_t stride) override;
  void RequestFrame() override;
  void SetCursor(platform::Cursor cursor) override;
  void SetDropFormats(const std::vector<transfer::Format>&) override {}
  void SetTextInput(const platform::TextInputState& state) override;
  platform::SurfaceSize Size() override;
  void StartDataDrag(platform::DragRequest request) override;
  void UpdateAccessibility(const platform::AccessTree* tree) override;

  // ---- platform::MaterialSurface ----
  bool ShowsMaterial() override;

  // ---- Inside the layer ----

  // Sizes the child to the parent's client area.
  void fit();
  // The surface's messages (surface_input_windows.cpp); nullopt passes a message on.
  std::optional<LRESULT> message(UINT m, WPARAM w, LPARAM l);
  // Delivers one event; whether the framework consumed it (false once the window closed).
  bool send(const platform::SurfaceEvent& e);
  // The top-level window, while it is open.
  std::shared_ptr<window> top() const;
  // The DPI of the top-level window (96 when nothing else is known).
  UINT dpi() const;
  // Whether presentation goes through composition.
  bool composed() const;

  // A web view embedded in the content, drawn over it where the content places it; its
  // browser controller is made once the browser environment has settled (page_windows.cpp).
  base::Result<std::shared_ptr<platform::WebView>> newWebView(const platform::WindowOptions* options,
                                                              platform::WindowHandler* handler);
  // Closes every embedded web view and frees their composition layer (the window's cleanup).
  void closeWebViews();

  // ---- Fields ----
  platform::InputComposition clientComposition;
  Backend* b;
  std::weak_ptr<window> w;
  HWND hwnd = nullptr;
  HDC paintDC = nullptr;
  bool tracking = false;
  int64_t buttons = 0;
  platform::Cursor cursor = platform::CursorDefault;
  CharInput chars;  // holds a pending high surrogate
  bool ime = false;
  platform::RectF caret;
  platform::TextInputState input;
  bool keyTaken = false;
  std::optional<std::pair<int64_t, int64_t>> reconvert;
  // State of the drop target, the UI Automation tree and the drag in progress, owned by their
  // code.
  std::shared_ptr<void> dropTarget;
  std::shared_ptr<void> access;
  std::shared_ptr<void> dragSource;
  std::unique_ptr<Compositor> comp;
  // The embedded web views and their composition layer, made with the first of them; the
  // side outlives the layer that refers to it.
  std::unique_ptr<webview2::surfaceSide> webSide_;
  std::unique_ptr<webview2::webLayer> layer;

 private:
  void placeIME();
  void notifyIME(DWORD action, DWORD value);
  void keyMessage(UINT m, WPARAM w, LPARAM l, bool up);
  void pointer(platform::SurfaceEventKind kind, LPARAM l, int64_t button);
  void buttonDown(LPARAM l, int64_t button);
  void buttonUp(LPARAM l, int64_t button);
  void wheel(WPARAM w, LPARAM l, bool horizontal);
  void keyPress(platform::Key key);
  void composition(LPARAM l);
  void endComposition();
  LRESULT imeRequest(WPARAM kind, LPARAM l);
  std::u16string imeString(HIMC context, DWORD kind);
  void composed(platform::SurfaceEvent e);
};

// Creates the surface child of a top-level window; none when the child cannot be made.
std::shared_ptr<surface> newSurface(const std::shared_ptr<window>& w);

// The system cursor of a pointer shape, loaded once per shape; none for CursorNone.
HCURSOR cursorHandle(platform::Cursor c);

// Modifier keys held now (GetKeyState).
platform::Modifiers currentMods();

}  // namespace kivo::windows
