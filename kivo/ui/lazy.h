// Parts of a long column that are built only near the view. A part away from the view is an
// empty box that stands for its content with a height its owner gives (measured when it was
// last built, or estimated); where the layout finds it near the view it builds it there and
// then, as a virtualised list builds its late rows. A layout that built parts whose heights
// differ from the ones they stood for runs again, and when such a part lies above the view,
// the scroll box around it moves by the difference, so that what is in view stays put.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kivo/ui/element.h"

namespace kivo::ui {

struct node;
struct engine;

// What the layout found of a part: its width, its height at that width, whether it was built
// (the height is measured), whether it is built and lies near enough to the view that the next
// frame should build it at once, and whether it shows in the view.
struct LazySeen {
  float width = 0, height = 0;
  bool built = false, near = false, shown = false;
};

// What the owner of a part tells the layout, and hears back from it.
struct LazyPart {
  // Builds the part's elements under it (the current parent).
  std::function<void()> build;
  // The border-box height the part stands for at a border-box width while it is not built.
  std::function<float(float width)> height;
  // After each layout of the part.
  std::function<void(const LazySeen&)> seen;
  // The part showed in the view in the last frame: a part built during layout above such parts
  // moves the view by the difference of its height, so that what the view showed stays put.
  bool held = false;
  // The layout builds the part wherever it lies (and keeps the view in place as for a part it
  // built near the view).
  bool must = false;
  // What a screen reader reads of the part while it is not built (a text standing for it);
  // asked only when the accessibility tree is made.
  std::function<std::string()> said;
};

// A box under the current parent that holds `part`: built at once when `now` is set, else only
// when the layout finds it near the view. The box has no style of its own; the caller may give
// it margins.
Element Lazy(const Context& ctx, LazyPart part, bool now);

// The engine's record of one part in a pass.
struct lazySlot {
  LazyPart part;
  bool built = false;
  float stood = 0;  // the height the layout measured the part at while it was not built
};

// The layout's share: the records of this pass and what the last layout of it found.
struct lazyLayout {
  std::deque<lazySlot> slots;
  size_t used = 0;
  // Parts built during layout whose heights differ from what they stood for: what measured
  // them must measure again.
  std::vector<node*> changed;
  // Scroll boxes (none: the window) that move by an amount so that the view keeps its place.
  std::vector<std::pair<node*, double>> moves;
  bool again = false;  // the layout runs again because parts were built during it
  // The scroll boxes that show parts, by element: the frame that last looked, whether the box
  // was sent elsewhere in it, and where it showed its content from at the end of its last
  // layout.
  struct box {
    uint64_t frame = 0;
    const struct node* box = nullptr;  // the box of this frame
    bool jumped = false;
    double y = 0;
    std::vector<float> widths, seen;  // the widths of the parts laid out in it in the last frame, in this one
  };
  std::unordered_map<uint64_t, box> boxes;
};

// The height an unbuilt part stands for at a border-box width.
float lazyHeight(node* n, float width);
// Builds the part of n when it comes near the view, before its box is laid out; and tells its
// owner what the layout found.
void layoutLazy(node* n, float w, float h);
void lazySeen(node* n);
// After a layout of the tree: moves the scroll boxes in front of parts that changed and lays
// the tree out again, at most a few times.
void settleLazy(engine& e, node* root, float w, float h);

}  // namespace kivo::ui
