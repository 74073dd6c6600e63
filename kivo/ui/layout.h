// The layout pass as the frame loop and the commit call it. Layout owns these functions; the
// engine calls them at fixed points of a full frame: layoutTree after the last build pass,
// placeInline from the commit for a text element that has inline children.
//
// Below the two entry points are the sizing functions that every layout (flex, grid, lists,
// placement) shares. Sizes are border-box sizes in float32 logical pixels; an indefinite
// available size travels as +Inf and an automatic margin is stored as +Inf.
#pragma once

#include <cmath>
#include <limits>
#include <utility>

#include "kivo/internal/text/types.h"
#include "kivo/ui/node.h"

namespace kivo::ui {

struct engine;

// Gives every node under root its border box (x, y, w, h in layout coordinates) for a window
// of w x h logical pixels.
void layoutTree(engine& e, node* root, float w, float h);

// Positions the inline children of a text element (their fragments) after its layout.
void placeInline(engine& e, node* text);

inline constexpr float inf = std::numeric_limits<float>::infinity();

inline bool finite(float v) { return v < inf; }
inline bool isAuto(float margin) { return margin == inf; }
// A reference size for percentages: a non-finite one becomes -1 so that percentages of it stay
// unresolved.
inline float base(float ref) { return std::isfinite(ref) ? ref : -1; }
// (value, true) for pixels, and for a percentage of a definite (finite, not negative) ref.
std::pair<float, bool> resolve(const length& l, float ref);

float marginX(const node* n);
float marginY(const node* n);
inline float padX(const node* n) { return n->pad[1] + n->pad[3]; }
inline float padY(const node* n) { return n->pad[0] + n->pad[2]; }
inline float borderX(const node* n) { return n->border[1] + n->border[3]; }
inline float borderY(const node* n) { return n->border[0] + n->border[2]; }
inline float contentX(const node* n) { return n->border[3] + n->pad[3]; }
inline float contentY(const node* n) { return n->border[0] + n->pad[0]; }
inline bool outOfFlow(const node* n) { return (n->flags & flagOutOfFlow) != 0; }

// Lays out node n at border-box size w x h, which its parent has decided, with its subtree.
void layoutBox(node* n, float w, float h);
// A memoised element whose kept children are laid out for w x h already; and the note that
// they now are.
bool memoLayout(node* n, float w, float h);
void memoLaidOut(node* n, float w, float h);
// A spliced memoised element's children laid out as items of its parent's column (see
// flexLayout): where the parent was laid out as key tells and the items before them ended at
// `from`, they end at *to and the element's box is *w x *h, as noted when they were laid out
// so; and the note that they now are (kept false: they are laid out, but where a later layout
// must not take them as laid out already).
struct spliceKey {
  float availW = 0, x = 0, y = 0;
  uint8_t align = 0;
  bool rtl = false, wrapReverse = false;
  bool operator==(const spliceKey&) const = default;
};
bool memoSpliceKept(node* n, const spliceKey& key, float from, float* to, float* w, float* h);
void memoSpliceLaid(node* n, const spliceKey& key, float from, float to, float w, float h, bool kept);
// The natural width (max) or the narrowest width (!max) of a memoised element's children put
// together as n puts them, as noted since its builder last ran: kept children are the nodes
// measured then, so a kept subtree is not walked again for it (a streamed table's rows).
bool memoIntrinsic(const node* n, bool max, float* v);
void memoNoteIntrinsic(const node* n, bool max, float v);
// Moves whenever the memoised element's builder runs or its children are laid out afresh: while
// it stays put, the children are the same nodes, laid out as before.
uint64_t memoMade(const node* n);
// A kept subtree's nodes may hold window positions of an earlier frame until the place pass
// reaches them; each also holds the position its layout gave it (rx, ry), from which it is
// placed again. memoPlaced (from place, with the origin of n's children) answers memoKept (the
// nodes are placed there already, or are left to memoSettle, which places them when something
// reads them), memoFresh (they hold their layout's positions: place them as a fresh tree),
// memoAgain (place them from the positions they noted) or memoAsParent (n keeps no subtree of
// its own here: its children are placed as its parent's). memoSettleAll settles every kept
// subtree under root, inside ones too. memoRelative gives the nodes of the kept subtrees above
// or at n their layout's positions again, for a step that reads positions during layout;
// memoRelativeBelow those of n's own kept subtree, memoRelativeAll every kept subtree's.
inline constexpr uint8_t memoKept = 0, memoFresh = 1, memoAgain = 2, memoAsParent = 3;
uint8_t memoPlaced(node* n, double cx, double cy);
void memoSettle(node* n);
void memoSettleAll(node* root);
void memoRelative(const node* n);
void memoRelativeBelow(node* n);
void memoRelativeAll(engine& e);
// A step after place moved n and its subtree (a shared-element flight shows it elsewhere): the
// kept subtrees below hold positions no later frame can start from, so the next frame places
// them afresh and this frame's commit walks them; resized, they are laid out afresh too.
void memoMovedAfterPlace(node* n, bool resized);
// The content size of a box's children for the available content-box sizes; place also
// positions and lays out the children.
std::pair<float, float> boxLayout(node* n, bool place, float availW, float availH);
std::pair<float, float> flexLayout(node* n, bool place, float availW, float availH);
// Max-content (max) or min-content border-box width.
float intrinsic(node* n, bool max);
// Fit-content border-box width for an available width; ref is the percentage reference.
float fitWidth(node* n, float avail, float ref);
// Border-box height at a border-box width.
float heightAt(node* n, float width, float ref);
// Content-box height at a content-box width.
float contentHeight(node* n, float innerWidth);
// Border-box width of an item of a column container whose inner width is width.
float crossOf(node* n, Align align, float width);
bool stretches(const node* n, Align align, bool vertical);
float clampW(const node* n, float w, float ref);
float clampH(const node* n, float h, float ref);
// The relative offset of an in-flow node.
std::pair<float, float> relative(const node* n, float refW, float refH);
// (max-content, min-content) widths of a leaf, cached in the node for the pass.
std::pair<float, float> leafWidths(node* n);
text::Params textParams(node* n, float width);
// The node's text style with unset fields inherited from its ancestors.
textStyle resolvedText(const node* n);
// Whether resolvedText(n) == had, for a had that resolvedText gave: compared as the ancestors
// are walked, without building the style.
bool resolvesTo(const node* n, const textStyle& had);
// The natural size of a picture or icon; (0, 0) for other nodes.
std::pair<float, float> intrinsicSize(node* n);

// Offsets of justify (and grid distribution): the lead before the first item and the spacing
// between items, for free space shared among n items.
void justifyOffsets(Align a, float free, size_t n, float* lead, float* spacing);

// Anchors of attached placement: 15 values, of which 9 to 14 name the start and end sides.
using Anchor = uint8_t;
inline constexpr Anchor AnchorTopLeft = 0, AnchorTop = 1, AnchorTopRight = 2, AnchorLeft = 3, AnchorCenter = 4,
                        AnchorRight = 5, AnchorBottomLeft = 6, AnchorBottom = 7, AnchorBottomRight = 8,
                        AnchorTopStart = 9, AnchorStart = 10, AnchorBottomStart = 11, AnchorTopEnd = 12,
                        AnchorEnd = 13, AnchorBottomEnd = 14;
// The anchor as one of the nine physical points (0 to 8) in a writing direction.
uint8_t physical(uint8_t anchor, bool rtl);
// (column, row) of a physical anchor as fractions 0, 0.5 or 1.
std::pair<float, float> fractions(uint8_t physicalAnchor);
// (anchor on the parent or target, anchor on the element) of an attachment code.
std::pair<uint8_t, uint8_t> anchors(uint8_t attachment);
// One axis of placement against a target, flipped to the other side or clamped to keep a
// 4-pixel margin inside the window.
float alongTarget(float p, float s, float t, float f, float e, float o, float W);

// Out-of-flow placement and the place pass.
void layoutAbsolute(node* n);
// Places n at the origin (ox, oy) of its parent's children, from the position layout gave it
// or, again, from the one it noted then (rx, ry), and its subtree below.
void place(node* n, float ox, float oy, bool again = false);
void placeChildren(node* n, double cx, double cy, bool again);
std::pair<float, float> laidOutOrigin(const node* n);
Rect laidOutBox(const node* n);

// Installs the engine's layout hooks (relayout and place for transitions, the resolved text
// style for painting, inline painting); layoutTree does it on its first call.
void installLayoutHooks(engine& e);

}  // namespace kivo::ui
