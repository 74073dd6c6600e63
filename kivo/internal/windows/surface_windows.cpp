// The surface child window: creation, size in DIP, frame requests, the hand-over to a GPU
// renderer, CPU pixels through GDI or DirectComposition, and the pointer's shape.
#include "kivo/internal/windows/surface_windows.h"

#include <cstring>
#include <map>

#include "kivo/internal/webview2/embedded_windows.h"
#include "kivo/internal/windows/backend_windows.h"
#include "kivo/internal/windows/hooks_windows.h"
#include "kivo/internal/windows/window_windows.h"

namespace kivo::windows {

namespace {

// The system cursor of each pointer shape; a shape without a row shows the arrow.
const wchar_t* systemCursor(platform::Cursor c) {
  switch (c) {
    case platform::CursorPointer: return wideResource(IDC_HAND);
    case platform::CursorText: return wideResource(IDC_IBEAM);
    case platform::CursorMove: return wideResource(IDC_SIZEALL);
    case platform::CursorResizeEW: return wideResource(IDC_SIZEWE);
    case platform::CursorResizeNS: return wideResource(IDC_SIZENS);
    case platform::CursorResizeNWSE: return wideResource(IDC_SIZENWSE);
    case platform::CursorResizeNESW: return wideResource(IDC_SIZENESW);
    case platform::CursorNotAllowed: return wideResource(IDC_NO);
    case platform::CursorCrosshair: return wideResource(IDC_CROSS);
    // Windows has no stock open or closed hand, so grabbing borrows the link hand and the four-way
    // arrow.
    case platform::CursorGrab: return wideResource(IDC_HAND);
    case platform::CursorGrabbing: return wideResource(IDC_SIZEALL);
    case platform::CursorResizeN: return wideResource(IDC_SIZENS);
    case platform::CursorResizeE: return wideResource(IDC_SIZEWE);
    case platform::CursorResizeS: return wideResource(IDC_SIZENS);
    case platform::CursorResizeW: return wideResource(IDC_SIZEWE);
    case platform::CursorColResize: return wideResource(IDC_SIZEWE);
    case platform::CursorRowResize: return wideResource(IDC_SIZENS);
    case platform::CursorVerticalText: return wideResource(IDC_IBEAM);
    default: return wideResource(IDC_ARROW);
  }
}

}  // namespace

// The loaded cursor of a shape, cached for the life of the process; None is no cursor.
HCURSOR cursorHandle(platform::Cursor c) {
  // LoadCursorW with a null instance hands out shared system cursors that must not be destroyed,
  // so keeping the handles here leaks nothing. The map has no lock, which makes this a function
  // for a single thread.
  static std::map<platform::Cursor, HCURSOR> cache;
  auto it = cache.find(c);
  if (it != cache.end()) return it->second;
  // CursorNone has to be picked out before systemCursor, whose default would turn it into an
  // arrow. The resulting null is cached too, so a hit with a null handle is a valid answer.
  HCURSOR h = c == platform::CursorNone ? nullptr : LoadCursorW(nullptr, systemCursor(c));
  cache.emplace(c, h);
  return h;
}

// The table is filled once, by the initializer of the local static. Callers get a mutable
// reference to that one table, so a replaced entry takes effect for later calls. Entries start out
// null, and newSurface tests the one it needs before calling it.
immProcs& imm() {
  static immProcs procs = [] {
    immProcs p;
    p.GetContext = bindProc<decltype(p.GetContext)>(L"imm32.dll", "ImmGetContext");
    p.ReleaseContext = bindProc<decltype(p.ReleaseContext)>(L"imm32.dll", "ImmReleaseContext");
    p.GetCompositionStringW =
        bindProc<decltype(p.GetCompositionStringW)>(L"imm32.dll", "ImmGetCompositionStringW");
    p.NotifyIME = bindProc<decltype(p.NotifyIME)>(L"imm32.dll", "ImmNotifyIME");
    p.AssociateContextEx =
        bindProc<decltype(p.AssociateContextEx)>(L"imm32.dll", "ImmAssociateContextEx");
    p.SetCompositionWindow =
        bindProc<decltype(p.SetCompositionWindow)>(L"imm32.dll", "ImmSetCompositionWindow");
    p.SetCandidateWindow =
        bindProc<decltype(p.SetCandidateWindow)>(L"imm32.dll", "ImmSetCandidateWindow");
    return p;
  }();
  return procs;
}

platform::Modifiers currentMods() {
  platform::Modifiers m = 0;
  // The high bit of GetKeyState means the key is down; the low bit is the toggle state and is
  // masked off. The answer belongs to the message being handled, not to the keyboard at this very
  // instant.
  auto held = [](int vk) { return (GetKeyState(vk) & 0x8000) != 0; };
  if (held(VK_SHIFT)) m |= platform::Shift;
  if (held(VK_CONTROL)) m |= platform::Ctrl;
  if (held(VK_MENU)) m |= platform::Alt;
  if (held(VK_LWIN) || held(VK_RWIN)) m |= platform::Super;
  return m;
}

// The window is held weakly, so a surface does not keep its window alive; the backend pointer is
// copied because it is needed without locking. The window passed in must not be null.
surface::surface(std::shared_ptr<window> top) : b(top->b), w(top) {}

// Defaulted here and not in the header, because the unique_ptr members to surfaceSide and webLayer
// need the complete types to delete them, and the header just declares those forward.
surface::~surface() = default;

std::shared_ptr<surface> newSurface(const std::shared_ptr<window>& w) {
  // The window class is registered on the first call and not tried again. A failed registration is
  // not reported here; it shows up below as a null window handle, for which newSurface returns
  // null.
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KivoSurface";
    return RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
  auto s = std::make_shared<surface>(w);
  // The child starts with a zero size and gets its real one from fit() at the end.
  s->hwnd = w->b->createWindow(0, L"KivoSurface", L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0,
                               0, 0, 0, w->hwnd);
  if (s->hwnd == nullptr) return nullptr;
  w->b->surfaces[s->hwnd] = s;
  // A null context with no flags detaches the default input context, so the input method stays off
  // for this child until a context is associated again.
  if (imm().AssociateContextEx) imm().AssociateContextEx(s->hwnd, nullptr, 0);
  acceptFileDrops(*s);
  s->fit();
  return s;
}

// Gives null both when the window object is gone and when it still exists but is marked closed.
// The returned strong reference keeps the object alive while the caller uses it.
std::shared_ptr<window> surface::top() const {
  std::shared_ptr<window> t = w.lock();
  if (!t || t->closed) return nullptr;
  return t;
}

// Locks the window directly instead of through top(), so a closed window whose object still exists
// is still asked for its DPI.
UINT surface::dpi() const {
  std::shared_ptr<window> t = w.lock();
  return dpiOf(t ? t->hwnd : nullptr);
}

bool surface::composed() const {
  std::shared_ptr<window> t = w.lock();
  return t && t->noRedirect;
}

void surface::fit() {
  std::shared_ptr<window> t = top();
  if (!t || hwnd == nullptr) return;
  RECT rc{};
  GetClientRect(t->hwnd, &rc);
  // Works in physical pixels relative to the parent's client area. The flags keep the stacking
  // order and the activation as they are, so resizing does not take the focus.
  SetWindowPos(hwnd, nullptr, 0, 0, rc.right - rc.left, rc.bottom - rc.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

bool surface::send(const platform::SurfaceEvent& e) {
  // This runs before the window check, so the composition object is dropped even when the event
  // itself can no longer be delivered.
  if (e.Kind == platform::PointerDown || e.Kind == platform::Blurred) clientComposition.Reset();
  std::shared_ptr<window> t = top();
  if (!t) return false;
  return t->h->SurfaceEvent(e);
}

platform::SurfaceSize surface::Size() {
  RECT rc{};
  // The fallback keeps a scale of 1, so a caller that divides by it does not divide by zero.
  if (hwnd == nullptr || !GetClientRect(hwnd, &rc)) return {0, 0, 1};
  // A client area of 1500 by 900 pixels at 144 DPI gives 1000 by 600 DIP and a scale of 1.5.
  double d = static_cast<double>(dpi());
  return platform::SurfaceSize{static_cast<double>(rc.right - rc.left) * 96.0 / d,
                               static_cast<double>(rc.bottom - rc.top) * 96.0 / d, d / 96.0};
}

void surface::RequestFrame() {
  // Windows merges invalid regions until the next WM_PAINT, so several requests in a row can end
  // in a single paint. FALSE leaves the background unerased, which avoids a flash between frames.
  if (hwnd != nullptr) InvalidateRect(hwnd, nullptr, FALSE);
}

platform::SurfaceNative surface::Native() {
  // A later PresentPixels in a composed window would build a new compositor, so the two ways of
  // presenting should not be mixed.
  comp.reset();  // the GPU renderer presents from now on
  platform::SurfaceNative n;
  n.HWND = native(hwnd);
  n.Composed = composed();
  return n;
}

bool surface::ShowsMaterial() {
  std::shared_ptr<window> t = w.lock();
  return t && t->noRedirect && !t->vibrancy.empty();
}

void surface::PresentPixels(std::span<const uint8_t> pixels, int64_t width, int64_t height,
                            int64_t stride) {
  if (hwnd == nullptr || width <= 0 || height <= 0 || stride < width * 4) return;
  // Dividing first keeps the check itself from overflowing. Afterwards stride * height fits in 32
  // bits, as do the casts below: a stride of 8192 allows 262143 rows.
  if (width > INT32_MAX / 4 || height > INT32_MAX / stride) return;
  // The last row must be present with its padding too, since whole strides are counted.
  if (pixels.size() < static_cast<size_t>(stride * height)) return;
  if (composed()) {
    // The compositor is made with the first composed frame. Its callback captures the window
    // handle rather than the surface, so it holds no pointer to this object.
    if (!comp) {
      HWND child = hwnd;
      comp = std::make_unique<Compositor>(&b->composer(), native(hwnd),
                                          [child] { InvalidateRect(child, nullptr, FALSE); });
    }
    size_t count = static_cast<size_t>(width * height);
    std::vector<uint32_t>& buf = comp->Pixels(count);
    // Packs the rows, as the compositor's buffer has no padding: with a width of 100 and a stride
    // of 448, rows that start 448 bytes apart land 400 bytes apart.
    for (int64_t i = 0; i < height; i++) {
      std::memcpy(buf.data() + i * width, pixels.data() + i * stride, static_cast<size_t>(width) * 4);
    }
    comp->Show(buf.data(), count, static_cast<int32_t>(width), static_cast<int32_t>(height));
    return;
  }
  // A DC already held in paintDC is borrowed and left to its owner; one taken with GetDC is
  // released at the end.
  HDC dc = paintDC != nullptr ? paintDC : GetDC(hwnd);
  if (dc == nullptr) return;
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  // The bitmap is declared as wide as the stride so that GDI steps over the padding: a stride of
  // 448 gives 112 pixels, of which SetDIBitsToDevice draws the first 100. This relies on a stride
  // that is a multiple of 4.
  header.biWidth = static_cast<LONG>(stride / 4);
  // A negative height marks the rows as top-down; a positive one would draw the frame upside down.
  header.biHeight = -static_cast<LONG>(height);
  header.biPlanes = 1;
  header.biBitCount = 32;
  header.biCompression = BI_RGB;
  SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(width), static_cast<DWORD>(height), 0, 0, 0,
                    static_cast<UINT>(height), pixels.data(),
                    reinterpret_cast<const BITMAPINFO*>(&header), DIB_RGB_COLORS);
  if (dc != paintDC) ReleaseDC(hwnd, dc);
}

void surface::SetCursor(platform::Cursor c) {
  // Stored before the early returns, so the shape is remembered even when it cannot be shown yet.
  cursor = c;
  if (hwnd == nullptr) return;
  POINT p{};
  RECT rc{};
  if (!GetCursorPos(&p) || !ScreenToClient(hwnd, &p) || !GetClientRect(hwnd, &rc)) return;
  // Applies the shape at once when the pointer is inside, because Windows otherwise asks for a
  // cursor again when the mouse next moves. The right and bottom edges are exclusive.
  if (p.x >= rc.left && p.x < rc.right && p.y >= rc.top && p.y < rc.bottom) {
    ::SetCursor(cursorHandle(c));
  }
}

void surface::StartDataDrag(platform::DragRequest request) { startDataDrag(*this, std::move(request)); }
void surface::CancelDataDrag() { cancelDataDrag(*this); }
void surface::UpdateAccessibility(const platform::AccessTree* tree) { updateAccessibility(*this, tree); }

}  // namespace kivo::windows
