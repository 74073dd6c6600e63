// The stock widgets. Sizes come from the theme's spacing unit s (4 when unset) and colours from
// the theme's named colours; hover and press colours are applied by style hooks just before
// paint, so that they follow the pointer in repaint-only frames too.
#include "kivo/ui/widgets.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "kivo/ui/api.h"
#include "kivo/ui/form.h"
#include "kivo/ui/toolbar.h"
#include "kivo/ui/router.h"
#include "kivo/ui/runtime.h"
#include "kivo/ui/svg.h"
#include "kivo/ui/value_input.h"

namespace kivo::ui {

// Builds the stock widgets as node trees and attaches closures that finish their look and
// behaviour later. Each public constructor passes a core function to constructWith, which opens a
// build scope, runs the core and closes the scope so that due inputs are delivered before the
// caller gets its handle. Cores set sizes and colours at once, and leave what depends on the
// pointer, focus or time to style and paint closures. Those closures run after the build, so they
// copy theme values and keep pointers to nodes of the same tree.
node* coreButtonBase(context& b);
node* coreToggle(context& b, bool* value, Role role, const std::string& widget);
node* coreDialogBase(context& b, bool* open, const std::function<void(node*, node*)>& content);

namespace {

// Whether the element is in the hover chain (while a press is held elsewhere, only when the
// pointer is over it), as the paint-time hooks see it.
bool hoveredNow(const node* n) {
  engine* e = n->rt();
  if (e == nullptr || n->st == nullptr) return false;
  if (std::find(e->hover.begin(), e->hover.end(), n->id) == e->hover.end()) return false;
  if (e->pressed == nullptr || e->pressed == n->st) return true;
  const state* st = n->st;
  return e->pointerIn && e->contains(st, Rect{st->x, st->y, st->w, st->h}, e->pointerX, e->pointerY);
}

// Whether the element holds the press with the pointer inside.
bool pressedNow(const node* n) {
  engine* e = n->rt();
  if (e == nullptr || n->st == nullptr || e->pressed != n->st) return false;
  const state* st = n->st;
  return e->pointerIn && e->contains(st, Rect{st->x, st->y, st->w, st->h}, e->pointerX, e->pointerY);
}

void setBorder(node* n, float w, const Color& c) {
  n->border = {w, w, w, w};
  n->borderC = c;
  n->logical &= static_cast<uint8_t>(~0x30);
}

void radii(node* n, float r) { n->radius = {r, r, r, r}; }

}  // namespace

// The depth rises before the core runs, so what the core registers belongs to this scope, and
// endBuild runs even if the core returns null, as a closed modal does. A context that does not
// resolve, or a null node, yields an empty Element.
Element constructWith(const Context& ctx, const std::function<node*(context&)>& core) {
  context* c = ctx.resolve();
  if (c == nullptr) return Element();
  engine& e = *c->rt;
  e.building++;
  node* n = core(*c);
  e.endBuild();
  return n != nullptr ? handleOf(n) : Element();
}

void installWidgets(engine& e) {
  installFormLayout(e);
  installToolbarLayout(e);
  // The window size is read through the engine on each call, so a resize needs no new hook.
  e.hooks.paintDrag = [&e](Painter& p) { e.paintDrag(p, e.windowW, e.windowH); };
}

// ==== Layout pieces and images ====

node* coreSpacer(context& b) {
  node* n = b.newElement(kindBox);
  n->grow = 1;
  // Growing from a zero basis makes the spacer's size come from spare room alone. A basis that is
  // already set is kept.
  if (n->basis.u == lengthAuto) n->basis = length{0, lengthPercent};
  return n;
}

node* coreDivider(context& b) {
  // The direction is the parent's as it stands when the divider is made.
  bool inRow = b.parent != nullptr && b.parent->row;
  node* n = b.newElement(kindBox);
  n->bg = b.theme.Border;
  // A gradient fill left in place would not show the plain border colour; other fill kinds are
  // untouched.
  if (n->fill == fillGradient) n->fill = fillSolid;
  n->shrink = 0;
  // Stretching supplies the length across the parent, so only the thickness is set below: 1 px of
  // width in a row, 1 px of height otherwise. Without the zero shrink a crowded parent could
  // squeeze the line away.
  n->self = AlignStretch;
  if (inRow)
    n->width = length{1, lengthPx};
  else
    n->height = length{1, lengthPx};
  return n;
}

node* coreScrollHorizontal(context& b) {
  node* n = b.newElement(kindBox);
  n->row = true;
  n->grid = false;
  if (n->align == alignUnset) n->align = AlignCenter;
  n->flags |= flagScrollX | flagTracksHover;
  return n;
}

node* coreImage(context& b, std::shared_ptr<const ImageSource> source) {
  node* n = b.newElement(kindImage);
  // A null source gives an image node with no picture and no aspect ratio set here.
  if (source == nullptr) return n;
  if (auto bm = std::dynamic_pointer_cast<const Bitmap>(source)) {
    // Image elements keep their bitmap mutable (its half-size levels are built when drawn).
    n->image = std::const_pointer_cast<Bitmap>(bm);
  } else if (auto svg = std::dynamic_pointer_cast<const SVG>(source)) {
    n->svg = std::move(svg);
  }
  auto [w, h] = source->imageSize();
  // Guards the division: a 200 x 100 source gives an aspect of 2, and one without height leaves
  // the aspect as it was.
  if (h > 0) n->aspect = w / h;
  return n;
}

// ==== Buttons ====

node* button(context& b, const std::string& label, bool primary) {
  node* n = coreButtonBase(b);
  styleButton(n, primary);
  // An empty label adds no text child, leaving room for a caller to supply its own content.
  if (!label.empty()) {
    b.children(n, [&] {
      node* t = b.newElement(kindText);
      t->text = label;
      t->maxLines = 1;
      t->noWrap = true;
    });
  }
  return n;
}

// Picks the padding, radius and colours for one of four looks; primary wins over the context's
// button style. With s = 4 the padding pair is 6 and 14 by default, 6 and 10 when borderless, and
// 4 and 12 when segmented. The borderless and segmented looks leave rest and border at their
// default colour.
void styleButton(node* n, bool primary) {
  const Theme& t = n->c->theme;
  float s = t.Space(1);
  n->Padding({1.5f * s, 3.5f * s});
  n->gapX = n->gapY = 1.5f * s;
  radii(n, t.Radius);
  Color rest, hover, press, text, border;
  if (primary) {
    rest = t.Accent;
    hover = t.AccentHover;
    press = t.AccentPressed;
    text = t.AccentText;
  } else if (n->c->buttonStyle == buttonBorderless) {
    n->Padding({1.5f * s, 2.5f * s});
    hover = t.SurfaceHover;
    press = t.SurfacePressed;
    text = t.Text;
  } else if (n->c->buttonStyle == buttonSegmented) {
    n->Padding({s, 3 * s});
    // The radius is half a unit smaller than the theme's, floored at 0 so that a theme with square
    // corners does not go negative.
    radii(n, std::max(t.Radius - 0.5f * s, 0.0f));
    n->segment = true;
    hover = t.SurfaceHover;
    press = t.SurfacePressed;
    text = t.Text;
  } else {
    rest = t.Surface;
    hover = t.SurfaceHover;
    press = t.SurfacePressed;
    text = t.Text;
    border = t.Border;
  }
  n->bg = rest;
  n->fill = fillSolid;
  n->ts.color = text;
  n->ts.set |= textSetColor;
  // Looks that set no border colour leave the node's border as it is.
  if (border.A != 0) setBorder(n, 1, border);
  n->rareMut().styleFn = [rest, hover, press](node* e) {
    // A background that no longer equals rest was set by someone after styling, and it wins over
    // the hover and press colours. A disabled button keeps its resting colour too.
    if (!(e->bg == rest) || disabledUp(e) || (e->st != nullptr && (e->st->flags & flagDisabled) != 0)) return;
    // The press is tested first, since a pressed button is normally hovered as well.
    if (pressedNow(e)) {
      e->bg = press;
    } else if (hoveredNow(e)) {
      e->bg = hover;
    }
  };
}

Element Button(const Context& c, const std::string& label) {
  return constructWith(c, [&](context& b) { return button(b, label, false); });
}

Element PrimaryButton(const Context& c, const std::string& label) {
  return constructWith(c, [&](context& b) { return button(b, label, true); });
}

// ==== Link ====

node* coreLink(context& b, const std::string& text, const std::string& target) {
  node* n = b.newElement(kindText);
  n->text = text;
  n->ts.color = b.theme.Accent;
  n->ts.set |= textSetColor;
  n->cursor = 2;  // the hand pointer (platform cursor 1), stored plus one
  n->flags |= flagFocusable;
  n->widget = "Link";
  n->role = RoleLink;
  engine* e = b.rt;
  Router* router = b.router;
  // The click is handled after the value inputs of the link's scope. The target string is copied,
  // because the caller's may be gone by then.
  afterInput(n, [n, e, router, target] {
    if (n->Clicked() && !target.empty()) {
      // A path goes to the router when there is one. Everything else, including a path without a
      // router, must pass SafeToOpen before it reaches the host.
      if (router != nullptr && isPath(target)) {
        router->Push(target);
      } else if (e->host != nullptr && SafeToOpen(target)) {
        // A link's target may come from outside (a reply, a page): only addresses the system
        // may open safely leave the window.
        e->host->openURL(target, nullptr);
      }
    }
    if (n->Hovered()) {
      n->ts.underline = true;
      n->ts.set |= textSetUnderline;
    }
  });
  return n;
}

Element Link(const Context& c, const std::string& text, const std::string& target) {
  return constructWith(c, [&](context& b) { return coreLink(b, text, target); });
}

// ==== Checkbox ====

Path checkPath(float x, float y, float w, float h) {
  Path p;
  // The points are fractions of the box, so the mark scales with it. A 16 x 16 box at the origin
  // gives (3.52, 8.32), (6.72, 11.36) and (12.48, 4.96).
  p.MoveTo(x + 0.22f * w, y + 0.52f * h);
  p.LineTo(x + 0.42f * w, y + 0.71f * h);
  p.LineTo(x + 0.78f * w, y + 0.31f * h);
  return p;
}

node* coreCheckbox(context& b, bool* value, const std::string& label) {
  node* row = coreToggle(b, value, RoleCheckbox, "Checkbox");
  const Theme& t = b.theme;
  float s = t.Space(1);
  row->gapX = row->gapY = 2 * s;
  // The row takes the focus but draws no ring of its own; the box's paint closure below draws it
  // around the square.
  row->flags |= flagNoRing;
  // A null value shows as unchecked. The closures keep this copy, so painting does not touch the
  // caller's bool.
  bool checked = value != nullptr && *value;
  engine* e = b.rt;
  b.children(row, [&] {
    node* box = b.newElement(kindBox);
    box->width = length{4 * s, lengthPx};
    box->height = length{4 * s, lengthPx};
    radii(box, s);
    box->shrink = 0;
    if (checked) {
      box->bg = t.Accent;
    } else {
      box->bg = t.Background;
      setBorder(box, 1, t.Border.Mix(t.Text, 0.25f));
    }
    Color mark = t.AccentText, accent = t.Accent;
    box->rareMut().paintAfterFn = [box, row, e, checked, mark, s](Painter& p, Rect r) {
      if (checked) p.StrokePath(checkPath(r.X, r.Y, r.W, r.H), 0.5f * s, mark);
      if (e->focused == row->id) {
        // Set before the window and visibility tests, so the read is noted even when no ring is
        // drawn.
        e->focusRead = true;
        if (e->windowFocused && e->focusVisible) p.FocusRing(r.X, r.Y, r.W, r.H, box->radius);
      }
    };
    box->rareMut().styleFn = [row, checked, accent](node* bx) {
      // Hover is asked of the row, so pointing at the label lights the box's border too. A checked
      // box is left out because it was given no border.
      if (!checked && hoveredNow(row)) bx->borderC = accent;
    };
    if (!label.empty()) {
      node* l = b.newElement(kindText);
      l->text = label;
    }
  });
  return row;
}

Element Checkbox(const Context& c, bool* value, const std::string& label) {
  return constructWith(c, [&](context& b) { return coreCheckbox(b, value, label); });
}

// ==== Progress ====

node* coreProgress(context& b, double value) {
  node* n = b.newElement(kindBox);
  const Theme& t = b.theme;
  float s = t.Space(1);
  // Half the bar's height of 1.5 s, which makes the ends fully round: with s = 4, radius 3 on a
  // height of 6.
  float r = 0.75f * s;
  n->height = length{1.5f * s, lengthPx};
  radii(n, r);
  n->bg = t.Border;
  n->flags |= flagClipX | flagClipY;
  n->role = RoleProgress;
  n->rareMut().hasRange = true;
  // The range carries the value as given, while the painted bar stops at 1.
  n->rareMut().accRange = {0, 1, value};
  Color accent = t.Accent;
  n->rareMut().paintFn = [n, value, r, accent](Painter& p, Rect box) {
    // Right-to-left text and a reversed row each swap the starting side, so both together start at
    // the left again.
    bool fromLeft = n->rtl() == n->reverse;
    if (value >= 0) {
      // For a box 200 wide, 0.25 fills 50, starting at 150 when it grows from the right; 1.7 fills
      // the full 200.
      float w = static_cast<float>(std::min(value, 1.0)) * box.W;
      float x = fromLeft ? box.X : box.X + box.W - w;
      p.Fill(x, box.Y, w, box.H, r, accent);
      return;
    }
    // Indeterminate (negative or NaN): a segment slides across every 1.4 s.
    p.AnimationFrame();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(p.Now().time_since_epoch()).count();
    // Adding 1400 before the second remainder keeps the phase in 0 to 1 for a negative clock: -100
    // ms becomes 1300.
    float phase = static_cast<float>(((ms % 1400) + 1400) % 1400) / 1400.0f;
    float g = 0.3f * box.W;
    // The travel is the box plus the segment. In a box 200 wide the segment is 60, so from the
    // left x runs from -60 to 200; it starts and ends out of sight, and the wrap is not seen.
    float d = (box.W + g) * phase;
    float x = fromLeft ? box.X - g + d : box.X + box.W - d;
    // The clip cuts the sliding segment to the bar's rounded outline.
    p.Clip([&] { p.Fill(x, box.Y, g, box.H, r, accent); }, box.X, box.Y, box.W, box.H, r);
  };
  return n;
}

Element Progress(const Context& c, double value) {
  return constructWith(c, [&](context& b) { return coreProgress(b, value); });
}

// ==== Overlay and modal ====

void coreOverlay(context& b, const std::function<void()>& content) {
  node* o = b.overlayRoot();
  node* prev = b.parent;
  uint8_t savedDir = o->dir;
  // The overlay root is shared, so it borrows the low direction bit of the place that opened it
  // while content builds, and gets its own value back afterwards.
  o->dir = static_cast<uint8_t>(prev != nullptr ? (prev->dir & 1) : 0);
  // Remembers the last child so that the loop below visits only what this call has added.
  node* before = o->last;
  b.parent = o;
  if (content) content();
  b.parent = prev;
  o->dir = savedDir;
  engine& e = *b.rt;
  if (b.inert) return;
  for (node* ch = before != nullptr ? before->next : o->first; ch != nullptr; ch = ch->next) {
    // Only elements that first appeared in this frame are recorded, with the id focused at that
    // moment. emplace leaves an existing entry alone, so the earliest record for an id stays.
    if (ch->st == nullptr || ch->st->born != e.frame) continue;
    e.openers.emplace(ch->id, e.focused);
  }
}

node* coreModal(context& b, bool* open, const std::function<void()>& content) {
  // A closed modal builds nothing: content does not run, and constructWith returns an empty
  // Element.
  if (open == nullptr || !*open) return nullptr;
  const Theme& t = b.theme;
  float s = t.Space(1);
  float w = b.w, h = b.h;
  return coreDialogBase(b, open, [&](node* backdrop, node* panel) {
    // An alpha of 102 out of 255 dims the window by 40 percent.
    backdrop->bg = Color{0, 0, 0, 102};
    panel->Padding({5 * s});
    panel->gapX = panel->gapY = 3 * s;
    radii(panel, 2.5f * s);
    panel->bg = t.Background;
    // Leaves 10 s free in total on each axis: with s = 4 and a window 800 wide, the panel is at
    // most 760.
    panel->maxW = length{w - 10 * s, lengthPx};
    panel->maxH = length{h - 10 * s, lengthPx};
    panel->shadows.push_back(BoxShadow{0, 10, 30, 0, Color{0, 0, 0, 77}, false});
    if (content) content();
  });
}

Element Modal(const Context& c, bool* open, const std::function<void()>& content) {
  return constructWith(c, [&](context& b) { return coreModal(b, open, content); });
}

}  // namespace kivo::ui
