// The caption buttons of a window with a hidden title bar: a strip of minimize, maximize and
// close at the top right that the layer paints itself (through a layered window, or through
// DirectComposition in windows without a redirection bitmap), and an invisible strip along
// the rest of the top edge that hands resizing to Windows. Windows builds only.
#pragma once

#include <memory>
#include <vector>

#include "kivo/internal/windows/caption.h"
#include "kivo/internal/windows/composition.h"
#include "kivo/internal/windows/win32_windows.h"

namespace kivo::windows {

class window;

class captionBar {
 public:
  explicit captionBar(window* w) : w(w) {}
  ~captionBar();

  // Places both strips and repaints (nothing while the window is minimized).
  void layout();
  // Leaves the caption table and drops the presenter (the window is being destroyed).
  void forget();
  std::optional<LRESULT> message(HWND hwnd, UINT m, WPARAM wp, LPARAM lp);
  void paint();
  int64_t indexAt(LPARAM screenPoint);
  void setHot(int64_t i);
  void click(CaptionButton b);
  int64_t height() const;  // scaled band height, pixels
  int64_t buttonWidth() const;

  window* w;
  HWND buttons = nullptr;
  HWND edge = nullptr;
  std::vector<CaptionButton> shown;
  int64_t hot = -1;
  int64_t pressed = -1;
  bool tracking = false;
  bool active = false;
  std::unique_ptr<Compositor> comp;
};

// The caption bar of a window with a hidden title bar; none when its strip cannot be made.
std::unique_ptr<captionBar> newCaptionBar(window* w);

// The buttons a window shows and whether one is enabled.
std::vector<CaptionButton> shownButtons(const window& w);
bool buttonEnabled(const window& w, CaptionButton b);

// An icon of size × size pixels (the picture's width when size is 0) from PNG bytes.
base::Result<HICON> iconFromPNG(std::string_view png, int size);

}  // namespace kivo::windows
