// What the engine keeps for layout from frame to frame: the flex and grid scratch lists that
// nested layouts use as stacks, the buffer of inline selection rectangles, the late-row mark of
// virtualised lists, the parts built only near the view and the steps that widgets plug into
// the box layout.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <vector>

#include "kivo/internal/text/layout.h"
#include "kivo/ui/anykey.h"
#include "kivo/ui/lazy.h"
#include "kivo/ui/text_style.h"

namespace kivo::ui {

struct node;


struct flexItem {
  node* e = nullptr;
  float base = 0, hyp = 0, minMain = 0, maxMain = 0, main = 0, cross = 0;
  bool frozen = false;
  float marginMain = 0, marginCr = 0;
  int line = 0;
  // A kept spliced element standing for all its children (see flexLayout): the main size of
  // the line after them, and the element's box.
  bool run = false;
  float runEnd = 0, runW = 0, runH = 0;
};

struct flexLine {
  size_t start = 0, end = 0;  // half-open range of item indices
  float main = 0, cross = 0;
};

struct flexScratch {
  std::vector<flexItem> items;
  std::vector<flexLine> lines;
};

struct gridItem {
  node* e = nullptr;
  int col = -1, row = -1, colSpan = 1, rowSpan = 1;
};

// One child's size contribution to a range of tracks.
struct contrib {
  int start = 0, span = 1;
  float min = 0, max = 0;
};

struct gridScratch {
  std::vector<gridItem> items;
  std::vector<bool> occ;  // cell occupancy, row-major
  std::vector<contrib> cs;
  std::vector<float> f;  // track sizes and per-item values
};

// Steps of widgets (inputs, forms, toolbars, selectable text) that the box layout runs when
// they are installed.
struct widgetLayout {
  std::function<float(node*, float)> inputHeight;        // content height of an input at a width
  std::function<void(node*, float, float)> layoutInput;  // lays an input's editor out
  std::function<void(node*, float)> layoutToolbar;       // folds toolbar items that do not fit
  std::function<void(node*)> alignLabels;                // a form's label widths
  std::function<void(node*)> alignBaselines;             // a row that aligns baselines
  std::function<void(node*)> prepareSelectable;          // selection support of a text
  std::function<void(node*)> textLaidOut;                // a selectable text's editor takes its layout
};

struct layoutScratch {
  flexScratch flex;
  gridScratch grid;
  std::vector<text::Rect> inlineRects;
  text::lineScratch inlineGlyphs;  // glyphs of lines read for inline fragments, not kept in them
  bool late = false;  // a virtualised list built rows during layout
  lazyLayout lazy;    // the parts of columns built only near the view
  std::array<textStyle, 8> styles;  // ring of resolved text styles handed out by reference
  size_t nextStyle = 0;
  widgetLayout widgets;
  std::function<void()> requestFrame;  // the frame loop's request of a full frame
  bool hooked = false;  // the engine's layout hooks are installed
  // Makes a list row: a box under `list` keyed by `key`, with body run while the row is the
  // current parent of the build. Installed by the build context.
  std::function<node*(node* list, const anyKey& key, const std::function<void(node*)>& body)> makeRow;
};

}  // namespace kivo::ui
