// The caption bar of a hidden title bar (button strip and resize edge), the metrics reported
// through TitleBar, the taskbar state of a window and its icons.
#include "kivo/internal/windows/caption_windows.h"

#include <shobjidl.h>
#include <windowsx.h>

#include "base/log.h"
#include "kivo/internal/windows/backend_windows.h"
#include "kivo/internal/windows/geometry.h"
#include "kivo/internal/windows/png_codec.h"
#include "kivo/internal/windows/window_windows.h"

namespace kivo::windows {

namespace {

// The function is looked up at run time, once. Where it does not exist the result is 0, which
// callers take as a sign to use their own scaled default.
int systemMetricForDpi(int index, UINT d) {
  using Fn = int(WINAPI*)(int, UINT);
  static const auto fn = bindProc<Fn>(L"user32.dll", "GetSystemMetricsForDpi");
  return fn ? fn(index, d) : 0;
}

// Sizing frame plus padded border make up the grip height. Without system metrics it is 8 DIP, so
// 12 pixels at 144 DPI.
int64_t resizeBorder(UINT d) {
  int sum = systemMetricForDpi(SM_CYSIZEFRAME, d) + systemMetricForDpi(SM_CXPADDEDBORDER, d);
  if (sum != 0) return sum;
  return toPixels(8, d);
}

bool isMaximized(const window& w) { return w.showMaximized || IsZoomed(w.hwnd); }

// A 32-bit top-down DIB section selected into a memory device context.
struct bitmap {
  HDC dc = nullptr;
  HBITMAP bmp = nullptr;
  HGDIOBJ old = nullptr;
  uint32_t* px = nullptr;

  // The bitmap has to leave the device context before it is deleted, because GDI does not delete
  // an object that is still selected.
  ~bitmap() {
    if (dc != nullptr) {
      SelectObject(dc, old);
      DeleteDC(dc);
    }
    if (bmp != nullptr) DeleteObject(bmp);
  }
};

// Returns null when the pixels cannot be allocated. At 32 bits a pixel the rows have no padding,
// so pixel (x, y) is at y × w + x.
std::unique_ptr<bitmap> newBitmap(HDC screen, int w, int h) {
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = w;
  // A negative height makes the first row in memory the top one, the order paint() indexes by.
  header.biHeight = -h;
  header.biPlanes = 1;
  header.biBitCount = 32;
  header.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(screen, reinterpret_cast<const BITMAPINFO*>(&header),
                                 DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bmp == nullptr || bits == nullptr) {
    if (bmp != nullptr) DeleteObject(bmp);
    return nullptr;
  }
  auto b = std::make_unique<bitmap>();
  b->bmp = bmp;
  b->px = static_cast<uint32_t*>(bits);
  b->dc = CreateCompatibleDC(screen);
  b->old = SelectObject(b->dc, bmp);
  return b;
}

// Antialiased, not ClearType, so the three colour channels of white text carry the same coverage
// and paint() can read just one of them.
HFONT createFont(int height, const wchar_t* face) {
  return CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, 0, face);
}

// Whether the face GDI actually selects for `font` is `face`.
bool fontFace(HFONT font, const wchar_t* face) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  wchar_t got[64] = {};
  // GDI replaces a missing font with another instead of failing, so the name of the selected face
  // is the only sign that the font is installed.
  GetTextFaceW(dc, 64, got);
  SelectObject(dc, old);
  DeleteDC(dc);
  return _wcsicmp(got, face) == 0;
}

}  // namespace

// One font for each DPI, made on first use and kept in the table, so callers must not delete it.
// The flag next to it tells captionColors() which red goes with the face.
captionFont Backend::captionFace(UINT d) {
  auto it = captionFonts.find(d);
  if (it != captionFonts.end()) return it->second;
  // Negative asks for the character height instead of the cell height: 10 DIP at 144 DPI gives
  // −15.
  int height = -static_cast<int>(toPixels(kCaptionGlyphHeight, d));
  captionFont f{createFont(height, L"Segoe Fluent Icons"), true};
  if (!fontFace(f.font, L"Segoe Fluent Icons")) {
    DeleteObject(f.font);
    f = captionFont{createFont(height, L"Segoe MDL2 Assets"), false};
  }
  captionFonts[d] = f;
  return f;
}

std::vector<CaptionButton> shownButtons(const window& w) {
  return shownCaptionButtons(w.hasStyle(WS_MINIMIZEBOX), w.hasStyle(WS_MAXIMIZEBOX));
}

// Minimize and maximize follow the window's style bits, so a button can be shown and still be
// disabled, while close follows the window's own flag.
bool buttonEnabled(const window& w, CaptionButton b) {
  switch (b) {
    case CaptionButton::Minimize: return w.hasStyle(WS_MINIMIZEBOX);
    case CaptionButton::Maximize: return w.hasStyle(WS_MAXIMIZEBOX);
    case CaptionButton::Close: return w.closable;
  }
  return false;
}

// Both child windows start with no size; layout() places and shows them. The button strip is
// required, but a missing edge is tolerated and layout() then skips it.
std::unique_ptr<captionBar> newCaptionBar(window* w) {
  auto bar = std::make_unique<captionBar>(w);
  Backend* b = w->b;
  DWORD ex = w->noRedirect ? (WS_EX_NOREDIRECTIONBITMAP | WS_EX_LAYERED) : WS_EX_LAYERED;
  bar->buttons = b->createWindow(ex, L"KivoCaption", L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 0, 0,
                                 w->hwnd);
  if (bar->buttons == nullptr) {
    base::Log("kivo: cannot create the window controls of a window with a hidden title bar");
    return nullptr;
  }
  // Here DirectComposition supplies the content, and the layered window only needs an opaque alpha
  // to become visible. In the other mode UpdateLayeredWindow in paint() does both.
  if (w->noRedirect) {
    SetLayeredWindowAttributes(bar->buttons, 0, 255, LWA_ALPHA);
    // The callback holds a plain pointer to the bar. The bar owns the compositor and its heap
    // address stays the same when the unique_ptr moves.
    captionBar* raw = bar.get();
    bar->comp = std::make_unique<Compositor>(&b->composer(), native(bar->buttons),
                                             [raw] { raw->paint(); });
  }
  b->captions[bar->buttons] = bar.get();
  bar->edge = b->createWindow(WS_EX_NOREDIRECTIONBITMAP | WS_EX_LAYERED, L"KivoCaption", L"",
                              WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 0, 0, w->hwnd);
  if (bar->edge != nullptr) {
    SetLayeredWindowAttributes(bar->edge, 0, 255, LWA_ALPHA);
    b->captions[bar->edge] = bar.get();
  }
  bar->shown = shownButtons(*w);
  return bar;
}

captionBar::~captionBar() { forget(); }

// Can run more than once: the destructor calls it again and then finds nothing left to remove. It
// reads `w`, so the window must still exist at that point.
void captionBar::forget() {
  comp.reset();
  if (Backend* b = w->b) {
    // Erases the entry only if it still points to this bar, so another bar registered under the
    // same handle keeps its own.
    if (auto it = b->captions.find(buttons); it != b->captions.end() && it->second == this) {
      b->captions.erase(it);
    }
    if (auto it = b->captions.find(edge); it != b->captions.end() && it->second == this) {
      b->captions.erase(it);
    }
  }
}

int64_t captionBar::buttonWidth() const { return toPixels(kCaptionButtonWidth, w->dpi()); }

int64_t captionBar::height() const {
  int64_t band = w->opts->TitleBarHeight != 0 ? w->opts->TitleBarHeight : kCaptionHeight;
  return toPixels(band, w->dpi());
}

// Run this after a change of size, DPI, style or full-screen state, since position, size and
// visibility are all worked out afresh here. With a client area 1000 pixels wide at 96 DPI and
// three buttons, the strip starts at 862 and the edge covers the 862 pixels to its left.
void captionBar::layout() {
  if (w->closed || IsIconic(w->hwnd)) return;
  shown = shownButtons(*w);
  auto n = static_cast<int64_t>(shown.size());
  // When three buttons shrink to one, an old index of 1 or 2 would point past the end of `shown`.
  if (hot >= n || pressed >= n) hot = pressed = -1;
  RECT rc{};
  GetClientRect(w->hwnd, &rc);
  int64_t width = rc.right - rc.left;
  int64_t strip = buttonWidth() * n;
  UINT show = w->fullScreen ? SWP_HIDEWINDOW : SWP_SHOWWINDOW;
  SetWindowPos(buttons, HWND_TOP, static_cast<int>(width - strip), 0, static_cast<int>(strip),
               static_cast<int>(height()), show | SWP_NOACTIVATE);
  if (edge != nullptr) {
    // A maximized, full-screen or fixed-size window has no top edge to drag, so the strip must not
    // catch the mouse there.
    bool hidden = w->fullScreen || isMaximized(*w) || !w->hasStyle(WS_THICKFRAME);
    SetWindowPos(edge, HWND_TOP, 0, 0, static_cast<int>(std::max<int64_t>(width - strip, 0)),
                 static_cast<int>(resizeBorder(w->dpi())),
                 SWP_NOACTIVATE | (hidden ? SWP_HIDEWINDOW : SWP_SHOWWINDOW));
  }
  paint();
}

int64_t captionBar::indexAt(LPARAM screenPoint) {
  // The signed macros matter: screen coordinates are negative on a monitor left of or above the
  // primary one.
  POINT p{GET_X_LPARAM(screenPoint), GET_Y_LPARAM(screenPoint)};
  ScreenToClient(buttons, &p);
  return captionIndexAt(p.x, p.y, buttonWidth(), height(), shown.size());
}

// Takes an index from indexAt(), so it is −1 or within `shown`. A disabled button counts as no
// button, and an unchanged index costs no repaint.
void captionBar::setHot(int64_t i) {
  if (i >= 0 && !buttonEnabled(*w, shown[static_cast<size_t>(i)])) i = -1;
  if (i == hot) return;
  hot = i;
  paint();
}

// Goes through WM_SYSCOMMAND so the window handles the click like one on a system button. The
// maximized state is read now, to choose between maximize and restore.
void captionBar::click(CaptionButton b) {
  if (!buttonEnabled(*w, b)) return;
  SendMessageW(w->hwnd, WM_SYSCOMMAND, captionCommand(b, isMaximized(*w)), 0);
}

// Serves both child windows, told apart by `hwnd`. An empty result means the message was not
// consumed here.
std::optional<LRESULT> captionBar::message(HWND hwnd, UINT m, WPARAM wp, LPARAM lp) {
  if (hwnd == edge) {
    switch (m) {
      case WM_NCHITTEST: {
        POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        ScreenToClient(edge, &p);
        // The first 16 DIP (24 pixels at 144 DPI) resize the corner, the rest the top edge. The
        // right corner is not covered, as the button strip lies there.
        return p.x < toPixels(kCaptionCornerWidth, w->dpi()) ? HTTOPLEFT : HTTOP;
      }
      case WM_NCLBUTTONDOWN:
      case WM_NCLBUTTONDBLCLK:
        // `wp` still holds the hit-test code from above, so the parent window receives the press
        // as if on its own border and Windows starts resizing it.
        return SendMessageW(w->hwnd, m, wp, lp);
      default:
        return std::nullopt;
    }
  }
  switch (m) {
    case WM_NCHITTEST: {
      int64_t i = indexAt(lp);
      // Answering with a non-client code makes Windows send the WM_NC mouse messages handled
      // below. Disabled buttons report HTCLIENT instead and so get none of them.
      if (i >= 0 && buttonEnabled(*w, shown[static_cast<size_t>(i)])) {
        return captionHitTest(shown[static_cast<size_t>(i)]);
      }
      return HTCLIENT;
    }
    case WM_NCMOUSEMOVE:
      setHot(indexAt(lp));
      // A leave request is used up once it fires, so the flag stays set until the leave message
      // clears it and the next move asks again.
      if (!tracking) {
        TRACKMOUSEEVENT t{};
        t.cbSize = sizeof t;
        t.dwFlags = TME_LEAVE | TME_NONCLIENT;
        t.hwndTrack = buttons;
        TrackMouseEvent(&t);
        tracking = true;
      }
      return std::nullopt;
    case WM_NCLBUTTONDOWN:
    // The second press of a quick pair arrives as a double click and must count as a press too.
    // The message is consumed even over no button, which keeps the default non-client button
    // handling from running.
    case WM_NCLBUTTONDBLCLK: {
      int64_t i = indexAt(lp);
      if (i >= 0 && buttonEnabled(*w, shown[static_cast<size_t>(i)])) {
        pressed = i;
        paint();
      }
      return 0;
    }
    case WM_NCRBUTTONDOWN:
    case WM_NCRBUTTONUP:
    case WM_NCRBUTTONDBLCLK:
      return 0;
    case WM_NCLBUTTONUP: {
      int64_t i = indexAt(lp);
      // The press is cleared before the click, because SendMessage returns only after the command
      // has run. A click needs press and release on the same button; `i >= 0` rules out −1
      // matching an empty `pressed`.
      int64_t p = pressed;
      pressed = -1;
      paint();
      if (i >= 0 && i == p) click(shown[static_cast<size_t>(i)]);
      return 0;
    }
    case WM_NCMOUSELEAVE:
    case WM_MOUSELEAVE:
      tracking = false;
      // Leaving the strip also cancels the press, so coming back and releasing does not click.
      pressed = hot = -1;
      paint();
      return 0;
    default:
      return std::nullopt;
  }
}

// Works in two passes: GDI draws all glyphs in white into a mask, then every pixel is blended from
// its mask coverage and the colours of its button. The result goes to the compositor or to the
// layered window.
void captionBar::paint() {
  if (w->closed || buttons == nullptr) return;
  UINT d = w->dpi();
  int64_t bw = buttonWidth();
  int width = static_cast<int>(bw * static_cast<int64_t>(shown.size()));
  int hgt = static_cast<int>(height());
  if (width < 1 || hgt < 1) return;
  HDC screen = GetDC(nullptr);
  size_t count = static_cast<size_t>(width) * static_cast<size_t>(hgt);
  std::unique_ptr<bitmap> out;
  uint32_t* px = nullptr;
  // With a compositor the pixels are written straight into its buffer; otherwise into a bitmap
  // that UpdateLayeredWindow can read.
  if (comp) {
    px = comp->Pixels(count).data();
  } else {
    out = newBitmap(screen, width, hgt);
    if (out) px = out->px;
  }
  std::unique_ptr<bitmap> mask = px != nullptr ? newBitmap(screen, width, hgt) : nullptr;
  if (px == nullptr || !mask) {
    ReleaseDC(nullptr, screen);
    return;
  }
  captionFont face = w->b->captionFace(d);
  HGDIOBJ oldFont = SelectObject(mask->dc, face.font);
  SetBkMode(mask->dc, TRANSPARENT);
  SetTextColor(mask->dc, RGB(255, 255, 255));
  bool maximized = isMaximized(*w);
  for (size_t j = 0; j < shown.size(); j++) {
    wchar_t glyph = static_cast<wchar_t>(captionGlyph(shown[j], maximized));
    RECT cell{static_cast<LONG>(bw * static_cast<int64_t>(j)), 0,
              static_cast<LONG>(bw * static_cast<int64_t>(j + 1)), hgt};
    DrawTextW(mask->dc, &glyph, 1, &cell, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  }
  // The cached font must not stay selected in a device context that is about to go away.
  SelectObject(mask->dc, oldFont);
  // GDI may queue drawing calls, so they have to be finished before the mask's memory is read
  // directly.
  GdiFlush();
  bool dark = w->b->isDark();
  for (size_t j = 0; j < shown.size(); j++) {
    auto index = static_cast<int64_t>(j);
    // While a button is held, no other one lights up, and the held one looks pressed only under
    // the pointer. With pressed = 1 and hot = 2, both are drawn idle.
    bool hovered = hot == index && (pressed == -1 || pressed == index);
    CaptionColors c = captionColors(shown[j], buttonEnabled(*w, shown[j]), hovered,
                                    hovered && pressed == index, active, dark, face.fluent);
    for (int y = 0; y < hgt; y++) {
      for (int64_t x = bw * index; x < bw * (index + 1); x++) {
        size_t at = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
        // White text on black has equal channels, so the lowest byte is the coverage.
        px[at] = captionOver(c.Glyph, mask->px[at] & 0xFF, c.Background);
      }
    }
  }
  if (comp) {
    comp->Show(px, count, width, hgt);
  } else {
    SIZE size{width, hgt};
    POINT source{0, 0};
    // AC_SRC_ALPHA expects premultiplied pixels, which is what captionOver() packs. The null
    // position in the call below leaves the strip where layout() put it.
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    UpdateLayeredWindow(buttons, screen, nullptr, &size, out->dc, &source, 0, &blend, ULW_ALPHA);
  }
  mask.reset();
  out.reset();
  ReleaseDC(nullptr, screen);
}

// ---- Window operations of the caption and the taskbar ----

platform::TitleBar window::TitleBar() {
  // Without a visible custom caption all metrics are zero. Otherwise they are in DIP and not
  // scaled by DPI: three buttons give 3 × 46 = 138.
  if (!caption || fullScreen || closed) return {};
  int64_t band = opts->TitleBarHeight != 0 ? opts->TitleBarHeight : kCaptionHeight;
  return platform::TitleBar{band, 0, kCaptionButtonWidth * static_cast<int64_t>(caption->shown.size())};
}

void window::captionChanged() {
  if (!caption) return;
  // Layout comes first because it refreshes `shown`, which TitleBar() counts when the new metrics
  // are asked for.
  caption->layout();
  h->TitleBarChanged();
}

// Does nothing when the taskbar interface is unavailable. A window that skips the taskbar has its
// button removed and needs no progress state.
void window::applyTaskbar() {
  ITaskbarList3* list = b->taskbar();
  if (list == nullptr) return;
  if (skipTaskbar) {
    list->DeleteTab(hwnd);
    return;
  }
  // No operation sets a progress, so the taskbar button shows none.
  list->SetProgressState(hwnd, TBPF_NOPROGRESS);
}

// The caller owns the icon and must destroy it. Bytes whose PNG header cannot be read fail before
// the system sees them.
base::Result<HICON> iconFromPNG(std::string_view png, int size) {
  // The header is enough: the system decodes the pixels itself.
  base::Result<PNGSize> header = decodePNGSize(png);
  if (!header.Ok()) return header.Err();
  // The icon is square; with size 0 its side is the picture's width, whatever its height.
  int side = size != 0 ? size : static_cast<int>(header->Width);
  HICON icon = CreateIconFromResourceEx(reinterpret_cast<PBYTE>(const_cast<char*>(png.data())),
                                        static_cast<DWORD>(png.size()), TRUE, 0x00030000, side,
                                        side, 0);
  if (icon == nullptr) return base::Error("kivo: cannot create an icon from the image");
  return icon;
}

// Both new icons are made before the old ones are touched, so a bad picture leaves the current
// icons in place. Empty bytes go back to the backend's icon.
base::Status window::SetIcon(std::string_view png) {
  if (closed) return {};
  HICON small = nullptr, big = nullptr;
  if (!png.empty()) {
    UINT d = dpi();
    int smallSide = systemMetricForDpi(SM_CXSMICON, d);
    int bigSide = systemMetricForDpi(SM_CXICON, d);
    // At 144 DPI the defaults come to 24 and 48 pixels.
    if (smallSide == 0) smallSide = static_cast<int>(16 * d / 96);
    if (bigSide == 0) bigSide = static_cast<int>(32 * d / 96);
    base::Result<HICON> s = iconFromPNG(png, smallSide);
    if (!s.Ok()) return s.Err();
    base::Result<HICON> l = iconFromPNG(png, bigSide);
    if (!l.Ok()) {
      // The small icon is not stored anywhere yet, so it has to be freed here.
      DestroyIcon(*s);
      return l.Err();
    }
    small = *s;
    big = *l;
  }
  for (HICON& icon : icons) {
    if (icon != nullptr) DestroyIcon(icon);
    icon = nullptr;
  }
  if (small != nullptr) {
    icons[0] = small;
    icons[1] = big;
  } else {
    // The backend's icon is deliberately not put in `icons`: the loop above destroys whatever is
    // there, and this one does not belong to the window.
    small = big = b->icon;
  }
  setIcon(small, big);
  return {};
}

}  // namespace kivo::windows
