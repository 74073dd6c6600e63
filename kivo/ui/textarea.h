// The layout of a text area. A text area may hold a long text, so it never lays out the whole
// of it: it keeps one shaped layout per paragraph (cached in the buffer's paragraph records),
// shapes only the paragraphs near the view, estimates the height of every paragraph it has
// not measured, and keeps the view still while estimates turn into measurements (the
// paragraph at the top of the view is the scroll anchor). It answers the editor's geometric
// questions for multi-line fields and scrolls the caret into view.
//
// Vertical positions here are document coordinates: 0 at the top of the first paragraph,
// growing downwards; `scroll` is the document coordinate at the top of the content box.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "kivo/internal/text/layout.h"
#include "kivo/internal/text/system.h"
#include "kivo/internal/text/types.h"
#include "kivo/ui/style/color.h"
#include "kivo/ui/textbuffer.h"

namespace kivo::ui {

struct editor;
class Painter;
struct spanPaint;
struct textStyle;

// The element box a text area is laid out in, and what its layout writes back.
struct areaBox {
  text::Params params;  // the element's text parameters for the content width; Text unused
  float width = 0, height = 0;  // the content box
  float padTop = 0, padBottom = 0;
  float borderTop = 0, borderBottom = 0;
  double scrollY = 0;  // in: the element state's vertical scroll; out: the area's scroll
  // Out: the content size the element scrolls over.
  double contentW = 0, contentH = 0;
};

// A caret in document coordinates.
struct areaCaret {
  float x = 0;
  double y = 0;
  float h = 0;
};

// What a text area's paint takes from the element and the frame.
struct areaPaint {
  const textStyle* style = nullptr;  // the element's resolved text style
  Color text;       // the text colour
  Color selection;  // the style's selection colour when it sets one, else the theme's
  Color accent;     // the caret
  bool focused = false;  // the element has the focus and the window the keyboard
  bool caretOn = false;  // the caret's blink phase shows it
  // The colour spans of the styled ranges over a..b; none for plain text.
  std::function<const spanPaint*(int64_t a, int64_t b)> spans;
};

// Cached layouts are dropped once more than the view's paragraphs plus this many hold one...
inline constexpr int64_t kAreaKeep = 512;
// ...from every paragraph further than this from the view.
inline constexpr int64_t kAreaMargin = 128;

struct area {
  heights hs;
  text::Params params;   // every paragraph layout is made with these (Text aside)
  uint64_t version = 0;  // the buffer version hs matches; 0: never laid out
  text::Line line;       // the first line of an empty layout: one empty line's height
  double scroll = 0;
  int64_t anchor = 0;     // the paragraph at scroll
  double anchorOff = 0;   // scroll - top(anchor)
  double lastScroll = 0;  // the scroll last written to the element
  bool reveal = false;    // bring the caret into view at the next layout
  int64_t first = 0, last = 0;  // the paragraphs laid out for the view
  int64_t laid = 0;             // paragraphs holding a cached layout
  float wrapped = 0;
  text::Params wrappedParams;
  uint64_t wrappedVersion = 0;
  std::string wrappedCompose;
  // The text system the paragraphs are shaped by; the shared one when null.
  text::System* sys = nullptr;

  // Accepts the element's text parameters.
  void sync(editor& e, const text::Params& p);
  // After buffer.replace.
  void edited(editor& e, const replaced& r);
  // The layout of paragraph p, made when missing or stale.
  std::shared_ptr<const text::Layout> paraLayout(editor& e, int64_t p);
  // Index in paragraph p's layout of a text position, and back.
  int64_t local(const editor& e, int64_t p, int64_t pos) const;
  int64_t global(const editor& e, int64_t p, int64_t i) const;
  // The caret at a text position plus extra code points into the composition.
  areaCaret caretAt(editor& e, int64_t pos, int64_t extra);
  std::pair<int64_t, int64_t> lineEdges(editor& e, int64_t pos);
  text::CaretPosition hitPosition(editor& e, float x, double y);
  void setScroll(double y);
  void layout(editor& e, areaBox& box);
  void place(editor& e, double viewH, double padTop, double padBottom);
  // The height of the text wrapped in params (the element's parameters at some width).
  float wrappedHeight(editor& e, text::Params p);
  // Paints the paragraphs laid out for the view, with the content origin at (ox, oy).
  void paint(editor& e, Painter& p, float ox, float oy, const areaPaint& st);

  double top(int64_t p) const { return hs.top(p); }
  // The height of all paragraphs.
  double total() const { return hs.top(hs.count()); }

 private:
  text::System& system();
  // Brings the height index up to the buffer when the text changed since the last layout
  // (a document load or a program text between frames), so that queries never index
  // paragraphs that are gone.
  void current(editor& e);
  // The composition shown in paragraph p ("" when none).
  std::string compositionIn(const editor& e, int64_t p) const;
  std::string keyOf(editor& e, int64_t p) const;
  void dropFar(editor& e);
};

}  // namespace kivo::ui
