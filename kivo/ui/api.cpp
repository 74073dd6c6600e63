// The public element API: constructors, Context methods, and the modifiers and queries of
// Element. Every entry point resolves its Context or Element first and does nothing (returning
// a zero value) when that fails: outside a build pass, on a stale handle, on a closed window.
#include "kivo/ui/api.h"

#include <algorithm>
#include <cmath>

#include "kivo/ui/runtime.h"
#include "kivo/ui/scroll.h"
#include "kivo/ui/widgets.h"

namespace kivo::ui {

// ==== Constructors ====

Element Box(const Context& c) {
  // construct resolves the Context and runs the lambda with the live builder; the node it returns
  // becomes the handle. The other constructors differ just in how they fill that node, so a new
  // one needs a builder lambda or a core function of the same shape.
  return construct(c, [](context& b) { return b.newElement(kindBox); });
}

// A column is a plain box: children stack downwards unless row is set, which coreRow does.
Element Column(const Context& c) { return Box(c); }

namespace {

node* coreRow(context& b) {
  node* n = b.newElement(kindBox);
  n->row = true;
  n->grid = false;
  // Fills in centring just where newElement left the alignment unset, so a value already on the
  // node wins over this default.
  if (n->align == alignUnset) n->align = AlignCenter;
  return n;
}

}  // namespace

Element Row(const Context& c) { return construct(c, coreRow); }

Element Scroll(const Context& c) {
  return construct(c, [](context& b) {
    node* n = b.newElement(kindBox);
    n->flags |= flagScrollY | flagTracksHover;
    return n;
  });
}

Element ScrollHorizontal(const Context& c) { return construct(c, coreScrollHorizontal); }

Element Text(const Context& c, const std::string& text) {
  // The lambda borrows text by reference, as the other builders here borrow their arguments, so it
  // has to finish within this call and must not be stored.
  return construct(c, [&](context& b) {
    node* n = b.newElement(kindText);
    n->text = text;
    return n;
  });
}

Element RichText(const Context& c, const std::vector<Span>& spans) {
  return construct(c, [&](context& b) {
    node* n = b.newElement(kindText);
    n->spans = spans;
    // text holds the span texts run together, in order and with nothing between them: "Hello " and
    // "world" give "Hello world". Spaces must therefore come from the spans themselves.
    std::string joined;
    for (const Span& s : spans) joined += s.Text;
    n->text = std::move(joined);
    return n;
  });
}

Element RichText(const Context& c, std::shared_ptr<const SpanList> spans) {
  return construct(c, [&](context& b) {
    node* n = b.newElement(kindText);
    // A null or empty list still yields a text element, just without text or list, so the caller's
    // layout keeps its child.
    if (spans && !spans->empty()) {
      // The text is read before the next line moves the pointer out; the other way round this
      // would go through a null pointer.
      n->text = spans->text();
      n->spanList = std::move(spans);
    }
    return n;
  });
}

Element Icon(const Context& c, std::shared_ptr<const SVG> svg) {
  return construct(c, [&](context& b) {
    node* n = b.newElement(kindIcon);
    // Width over height, so a 48 by 24 drawing gives 2. The height test avoids a division by zero,
    // and a null drawing leaves the aspect as it was. This has to come before the move below.
    if (svg && svg->h > 0) n->aspect = svg->w / svg->h;
    n->svg = std::move(svg);
    return n;
  });
}

Element Image(const Context& c, std::shared_ptr<Bitmap> bitmap) {
  return construct(c, [&](context& b) { return coreImage(b, std::move(bitmap)); });
}

Element Image(const Context& c, std::shared_ptr<const SVG> svg) {
  return construct(c, [&](context& b) { return coreImage(b, std::move(svg)); });
}

Element Spacer(const Context& c) { return construct(c, coreSpacer); }

Element Divider(const Context& c) { return construct(c, coreDivider); }

// ==== Base controls ====

node* coreButtonBase(context& b) {
  node* n = b.newElement(kindBox);
  n->row = true;
  // Set without asking for alignUnset first, unlike coreToggle and coreRow: a button base starts
  // centred both ways whatever newElement put there. A modifier chained afterwards can still
  // change it.
  n->justify = AlignCenter;
  n->align = AlignCenter;
  // With a shrink factor of 0 the button keeps its size when its parent runs out of room, instead
  // of being squeezed.
  n->shrink = 0;
  n->flags |= flagPress | flagFocusable | flagTracksHover;
  return n;
}

Element ButtonBase(const Context& c) { return construct(c, coreButtonBase); }

// Shared by SwitchBase and CheckboxBase, which differ only in the role and the widget name they
// pass.
node* coreToggle(context& b, bool* value, Role role, const std::string& widget) {
  node* n = b.newElement(kindBox);
  n->row = true;
  if (n->justify == alignUnset) n->justify = AlignCenter;
  if (n->align == alignUnset) n->align = AlignCenter;
  n->shrink = 0;
  n->flags |= flagPress | flagFocusable | flagTracksHover | flagToggle;
  n->widget = widget;
  n->role = role;
  // The element's state keeps the raw pointer, not a copy of the value, so the bool must outlive
  // every use of that binding.
  n->st->valueBinding = value;
  onValueInput(n, toggleInput);
  // 2 means on and 1 means off, the same coding as Element::Checked. A null value shows as off.
  n->checked = (value != nullptr && *value) ? 2 : 1;
  return n;
}

Element SwitchBase(const Context& c, bool* value) {
  return construct(c, [&](context& b) { return coreToggle(b, value, RoleSwitch, "Switch"); });
}

Element CheckboxBase(const Context& c, bool* value) {
  return construct(c, [&](context& b) { return coreToggle(b, value, RoleCheckbox, "Checkbox"); });
}

// Builds the popup in the overlay layer and returns it, or null while closed. A dismissal clears
// *open at once, but the popup is still built in this pass with dismissed set; the next call finds
// *open false and returns at the top.
node* corePopover(context& b, node* anchor, bool* open, bool backdrop, const std::function<void(node*)>& content) {
  if (open == nullptr || !*open) return nullptr;
  node* pop = nullptr;
  b.overlayLayer([&](node*) {
    bool dismissed = false;
    if (backdrop) {
      node* bd = b.newElement(kindBox);
      bd->flags |= flagOutOfFlow | flagPress;
      // Zero insets on all four sides stretch the out-of-flow backdrop over its whole layer, so
      // that a press beside the popup lands on it.
      for (auto& l : bd->inset) l = length{0, lengthPx};
      bd->popover = anchor;
      // The backdrop is asked before the popup exists, but a click does not cut the build short:
      // the popup and its content are still made below.
      if (bd->Clicked()) {
        *open = false;
        dismissed = true;
      }
    }
    pop = b.newElement(kindBox);
    pop->role = RolePopup;
    // Without an anchor the popup stays unattached, and the layer gets 0 as its anchor id below.
    if (anchor != nullptr) pop->AttachTo(anchor, 11, 9);
    pop->flags |= flagPress;
    b.children(pop, [&] {
      // pop is already assigned here, so content can style the panel itself as well as add
      // children to it.
      if (content) content(pop);
    });
    // Escape dismisses in both modes. A press outside is looked at just when there is no backdrop,
    // because with one that press has already been handled as the backdrop's click.
    if (pop->OverlayShortcut(0, KeyEscape)) {
      *open = false;
      dismissed = true;
    } else if (!backdrop && pop->PressedOutside()) {
      *open = false;
      dismissed = true;
    }
    // Stored after content has run, so it is the caller who reads it from the returned popup.
    // coreDialogBase sets it earlier, before its content runs.
    pop->dismissed = dismissed;
  }, anchor != nullptr ? anchor->id : 0);
  return pop;
}

Element PopoverBase(const Context& c, const Element& anchor, bool* open, const std::function<void(Element)>& content) {
  return construct(c, [&](context& b) {
    // The anchor counts only if it belongs to this runtime's arena. A handle from another window
    // becomes null, and the popover then opens unattached rather than pointing into a foreign
    // tree.
    node* a = anchor.owner() == b.rt->arena ? anchor.peek() : nullptr;
    return corePopover(b, a, open, false, [&](node* p) {
      if (content) content(handleOf(p));
    });
  });
}

// The backdrop is the parent and the panel its centred child, so content can style both. As in
// corePopover, a null open counts as closed, and a dismissed dialog is built one last time.
node* coreDialogBase(context& b, bool* open, const std::function<void(node*, node*)>& content) {
  if (open == nullptr || !*open) return nullptr;
  node* dialog = nullptr;
  b.overlayLayer([&](node*) {
    node* bd = b.newElement(kindBox);
    // flagModal sits on the backdrop, not on the panel; the popover's backdrop goes without it.
    bd->flags |= flagOutOfFlow | flagPress | flagModal;
    for (auto& l : bd->inset) l = length{0, lengthPx};
    bd->justify = AlignCenter;
    bd->align = AlignCenter;
    // Worked out before any child is built, so that the panel can carry the result when content
    // runs. A click short-circuits the test, and Escape is then not asked about.
    bool dismissed = bd->Clicked() || bd->OverlayShortcut(0, KeyEscape);
    if (dismissed) *open = false;
    b.children(bd, [&] {
      dialog = b.newElement(kindBox);
      dialog->role = RoleDialog;
      // Makes the panel a press target of its own, so that a click on its bare area does not count
      // as a click on the backdrop, which would close the dialog.
      dialog->flags |= flagPress;
      // Set ahead of content, which can therefore ask Dismissed on the panel in the very pass that
      // closes the dialog, for example to discard a draft.
      dialog->dismissed = dismissed;
      b.children(dialog, [&] {
        if (content) content(bd, dialog);
      });
    });
  });
  return dialog;
}

Element DialogBase(const Context& c, bool* open, const std::function<void(Element, Element)>& content) {
  return construct(c, [&](context& b) {
    return coreDialogBase(b, open, [&](node* bd, node* d) {
      if (content) content(handleOf(bd), handleOf(d));
    });
  });
}

// ==== Context methods ====

void After(const Context& c, std::chrono::nanoseconds d) {
  if (context* b = c.resolve()) b->After(d);
}

void Announce(const Context& c, const std::string& text) {
  context* b = c.resolve();
  // An empty text is dropped here, so the queue holds only texts with something to say.
  if (b == nullptr || text.empty()) return;
  std::vector<std::string>& queued = b->rt->announcements;
  // A repeat keeps its first place: "Saved", "Sent", "Saved" leaves "Saved", "Sent". The search is
  // linear, which suits a short queue.
  if (std::find(queued.begin(), queued.end(), text) == queued.end()) queued.push_back(text);
}

void AnimationFrame(const Context& c) {
  // A plain flag on the runtime, so asking several times in one pass is the same as asking once.
  if (context* b = c.resolve()) b->rt->animating = true;
}

std::string Locale(const Context& c) {
  context* b = c.resolve();
  return b != nullptr ? b->rt->lang : std::string();
}

std::chrono::steady_clock::time_point Now(const Context& c) {
  context* b = c.resolve();
  return b != nullptr ? b->now : Time{};
}

Preferences ContextPreferences(const Context& c) {
  context* b = c.resolve();
  return b != nullptr ? b->rt->preferences() : Preferences{};
}

Element Root(const Context& c) {
  context* b = c.resolve();
  return b != nullptr ? handleOf(b->root) : Element();
}

// The root node already exists when a view gets here, so storing the theme is not enough: its
// background, text colour, size and font are rewritten too. Its other text settings, such as
// weight and line height, stay as they are.
void SetTheme(const Context& c, const Theme& t) {
  context* b = c.resolve();
  if (b == nullptr) return;
  b->setTheme(t);
  node* r = b->root;
  r->bg = t.Background;
  r->ts.color = t.Text;
  r->ts.size = t.FontSize;
  r->ts.family = t.Font;
}

std::array<float, 2> Size(const Context& c) {
  context* b = c.resolve();
  return b != nullptr ? std::array<float, 2>{b->w, b->h} : std::array<float, 2>{0, 0};
}

const Theme* ThemeOf(const Context& c) {
  context* b = c.resolve();
  // Points at the theme inside the build context rather than at a copy, so use it during the pass
  // and do not keep it. It is null when the Context does not resolve.
  return b != nullptr ? &b->theme : nullptr;
}

void WriteClipboard(const Context& c, const std::string& text) {
  context* b = c.resolve();
  // Without a host there is no clipboard to write to, and the text is dropped silently.
  if (b != nullptr && b->rt->host != nullptr) b->rt->host->writeClipboard(text);
}

std::pair<float, float> MeasureText(const Context& c, const std::vector<Span>& spans, float maxWidth) {
  context* b = c.resolve();
  if (b == nullptr) return {0, 0};
  // A bare Painter is enough here: measuring is given the runtime and nothing to draw on.
  Painter p;
  p.rt = b->rt;
  return p.MeasureText(spans, maxWidth);
}

void OnShortcut(const Context& c, Modifiers mods, Key key, std::function<void()> fn) {
  context* b = c.resolve();
  if (b == nullptr || !fn) return;
  action a;
  a.mods = mods;
  a.key = key;
  a.fn = std::move(fn);
  // A call directly under the root makes a shortcut of the window and carries the Context;
  // anywhere deeper it is tied to the enclosing element's handle. The same line of view code thus
  // changes its scope when it is moved into a Children block.
  if (b->parent == b->root) {
    a.kind = actRootShortcut;
    a.window = c;
  } else {
    a.kind = actShortcut;
    a.element = handleOf(b->parent);
  }
  b->rt->actions.push_back(std::move(a));
}

bool Shortcut(const Context& c, Modifiers mods, Key key) {
  context* b = c.resolve();
  return b != nullptr && b->Shortcut(mods, key);
}

// Registers a focus field under its address, or refreshes the one already there. Call it before
// the FocusBind calls for the same field, which look the entry up and do nothing when it is
// missing.
void bindFocus(const Context& c, const void* key, std::function<anyKey()> get, std::function<void(const anyKey&)> set,
               anyKey zero) {
  engine* e = c.live();
  if (e == nullptr) return;
  // The address is the identity of the field, so the variable must stay where it is between
  // passes; moved elsewhere, it would count as a new field.
  uint64_t k = reinterpret_cast<uintptr_t>(key);
  auto it = e->focusFields.find(k);
  if (it == e->focusFields.end()) {
    focusField f;
    f.get = std::move(get);
    f.set = std::move(set);
    f.zero = zero;
    // Read through the getter that was just stored, so last and wanted start from the field's
    // present value.
    f.last = f.get();
    f.wanted = f.last;
    // A field that starts away from its zero value asks for focus at once: with zero 0, a field
    // holding 2 is pending and one holding 0 is not.
    f.pending = !(f.last == zero);
    e->focusFields.emplace(k, std::move(f));
  } else {
    // Later passes replace just the two closures. The last, wanted and pending values carry over,
    // so a focus request survives a rebuild; a different zero passed now is ignored.
    it->second.get = std::move(get);
    it->second.set = std::move(set);
  }
}

// ==== Element: tree ====

namespace {

// Applies fn to the resolved node and returns its handle; the zero Element when unresolved.
template <class Fn>
Element modify(const Element& e, Fn fn) {
  node* n = e.resolve();
  if (n == nullptr) return Element();
  fn(n);
  return handleOf(n);
}

}  // namespace

Element Element::Children(const std::function<void()>& fn) const {
  return modify(*this, [&](node* n) {
    // fn builds through the node's own context, which makes n the parent of whatever it creates.
    // Modifiers chained after Children run once the children have been built.
    if (n->c != nullptr) n->c->children(n, fn);
  });
}

Element Element::Bind(const Handle& h) const {
  return modify(*this, [&](node* n) {
    engine* e = n->rt();
    auto b = h.binding(e, true);
    if (!b) return;
    // Counted here and in FocusBind, the two modifiers that record this pass's element in a table
    // outside the tree. A modifier that does the same should count itself too.
    e->unmemoable++;
    // Binding the same node again is allowed. A different node while the earlier one still exists
    // stops the program, as one Handle cannot stand for two controls.
    if (node* prev = b->element.peek(); prev != nullptr && prev != n) {
      base::Fatal("ui: Handle bound to two controls in one build");
    }
    b->element = handleOf(n);
    b->id = n->id;
  });
}

// ==== Element: layout ====

Element Element::Width(float px) const {
  return modify(*this, [&](node* n) { n->width = length{px, lengthPx}; });
}
Element Element::Height(float px) const {
  return modify(*this, [&](node* n) { n->height = length{px, lengthPx}; });
}
Element Element::Size(float w, float h) const {
  return modify(*this, [&](node* n) {
    n->width = length{w, lengthPx};
    n->height = length{h, lengthPx};
  });
}
Element Element::MinWidth(float px) const {
  return modify(*this, [&](node* n) { n->minW = length{px, lengthPx}; });
}
Element Element::MinHeight(float px) const {
  return modify(*this, [&](node* n) { n->minH = length{px, lengthPx}; });
}
Element Element::MaxWidth(float px) const {
  return modify(*this, [&](node* n) { n->maxW = length{px, lengthPx}; });
}
Element Element::MaxHeight(float px) const {
  return modify(*this, [&](node* n) { n->maxH = length{px, lengthPx}; });
}
Element Element::MaxWidthPercent(float pct) const {
  // Shares maxW with MaxWidth, so of the two the last call wins; they do not combine.
  return modify(*this, [&](node* n) { n->maxW = length{pct, lengthPercent}; });
}
Element Element::Fill() const {
  return modify(*this, [&](node* n) {
    n->width = length{100, lengthPercent};
    n->height = length{100, lengthPercent};
  });
}
Element Element::FillWidth() const {
  return modify(*this, [&](node* n) { n->width = length{100, lengthPercent}; });
}
Element Element::FillHeight() const {
  return modify(*this, [&](node* n) { n->height = length{100, lengthPercent}; });
}
Element Element::Grow(float f) const {
  return modify(*this, [&](node* n) {
    n->grow = f;
    // With an automatic basis each child would first take its content size and share only what is
    // left. A basis of 0 makes the whole width follow the factors: in 300 px without gaps,
    // children growing by 1 and 2 get 100 and 200. A basis set earlier is kept.
    if (n->basis.u == lengthAuto) n->basis = length{0, lengthPercent};
  });
}
Element Element::Shrink(float f) const {
  return modify(*this, [&](node* n) { n->shrink = f; });
}
Element Element::AspectRatio(float r) const {
  return modify(*this, [&](node* n) { n->aspect = r; });
}
Element Element::Gap(float px) const {
  return modify(*this, [&](node* n) { n->gapX = n->gapY = px; });
}
Element Element::Wrap() const {
  return modify(*this, [&](node* n) { n->wrap = true; });
}
Element Element::Justify(uint8_t a) const {
  return modify(*this, [&](node* n) { n->justify = a; });
}
Element Element::AlignItems(uint8_t a) const {
  return modify(*this, [&](node* n) { n->align = a; });
}
Element Element::AlignSelf(uint8_t a) const {
  return modify(*this, [&](node* n) { n->self = a; });
}
Element Element::Padding(std::initializer_list<float> v) const {
  return modify(*this, [&](node* n) { n->Padding(v); });
}
Element Element::Margin(std::initializer_list<float> v) const {
  return modify(*this, [&](node* n) { n->Margin(v); });
}
Element Element::BorderWidth(std::initializer_list<float> v) const {
  return modify(*this, [&](node* n) { n->BorderWidth(v); });
}
Element Element::ScrollbarInsets(std::initializer_list<float> v) const {
  return modify(*this, [&](node* n) { n->ScrollbarInsets(v); });
}
Element Element::PaddingStart(float px) const {
  return modify(*this, [&](node* n) {
    // Sides are numbered 0 top, 1 right, 2 bottom, 3 left, as in inset. The start side is the left
    // one, or the right one when text runs right to left; the bit below records that it was given
    // by reading direction.
    n->pad[n->rtl() ? 1 : 3] = px;
    n->logical |= 0x1;
  });
}
Element Element::Top(float px) const {
  return modify(*this, [&](node* n) { n->inset[0] = length{px, lengthPx}; });
}
Element Element::Bottom(float px) const {
  return modify(*this, [&](node* n) { n->inset[2] = length{px, lengthPx}; });
}
Element Element::Left(float px) const {
  return modify(*this, [&](node* n) {
    n->inset[3] = length{px, lengthPx};
    // A physical left replaces a side given by reading direction, so that side's mark goes. Left
    // is the start (0x40) in left-to-right text and the end (0x80) in right-to-left; Right clears
    // the opposite one.
    n->logical &= static_cast<uint8_t>(~(n->rtl() ? 0x80 : 0x40));
  });
}
Element Element::LeftPercent(float pct) const {
  return modify(*this, [&](node* n) {
    n->inset[3] = length{pct, lengthPercent};
    n->logical &= static_cast<uint8_t>(~(n->rtl() ? 0x80 : 0x40));
  });
}
Element Element::Right(float px) const {
  return modify(*this, [&](node* n) {
    n->inset[1] = length{px, lengthPx};
    n->logical &= static_cast<uint8_t>(~(n->rtl() ? 0x40 : 0x80));
  });
}
Element Element::Absolute() const {
  return modify(*this, [&](node* n) { n->flags |= flagOutOfFlow; });
}
Element Element::Attach(uint8_t parentAnchor, uint8_t anchor) const {
  return modify(*this, [&](node* n) {
    n->flags |= flagOutOfFlow;
    // Packs both anchors into one byte as 1 + 15 * parent + own, each capped at 14. Parent 4 and
    // own 2 give 63; the largest result, 1 + 210 + 14 = 225, still fits. The added 1 means the
    // result is never 0, even for anchors 0 and 0.
    n->attach = static_cast<uint8_t>(1 + 15 * std::min<uint8_t>(parentAnchor, 14) + std::min<uint8_t>(anchor, 14));
  });
}
Element Element::AttachTo(const Element& target, uint8_t targetAnchor, uint8_t anchor) const {
  return modify(*this, [&](node* n) {
    // The target must live in the same arena as this element; a handle from another window is
    // passed on as null.
    node* t = target.owner() == n->rt()->arena ? target.peek() : nullptr;
    n->AttachTo(t, targetAnchor, anchor);
  });
}
Element Element::Clip() const {
  return modify(*this, [&](node* n) { n->flags |= flagClipX | flagClipY; });
}
Element Element::Direction(uint8_t dir) const {
  return modify(*this, [&](node* n) { n->setDir(dir == 1, true); });
}
Element Element::TrackScroll(ScrollState* s) const {
  return modify(*this, [&](node* n) { ui::TrackScroll(n, s); });
}
Element Element::ScrollIntoView() const {
  return modify(*this, [&](node* n) {
    // Just queues the node on its context; nothing scrolls here. An element without state, or one
    // in a closed window, is not queued.
    if (n->st != nullptr && !n->rt()->closed) n->c->reveal.push_back(n);
  });
}

// ==== Element: paint ====

Element Element::Background(const ui::Color& c) const {
  return modify(*this, [&](node* n) {
    n->bg = c;
    // A gradient set earlier would otherwise go on painting in place of the new colour. Other fill
    // kinds are left alone.
    if (n->fill == fillGradient) n->fill = fillSolid;
  });
}
Element Element::Border(float width, const ui::Color& c) const {
  return modify(*this, [&](node* n) {
    n->border = {width, width, width, width};
    n->borderC = c;
    // Drops the direction marks of the border, among them the 0x10 that BorderStartWidth sets,
    // since all four sides now have one width. Call BorderStartWidth after Border to give the
    // start side its own width.
    n->logical &= static_cast<uint8_t>(~0x30);
  });
}
Element Element::BorderColor(const ui::Color& c) const {
  return modify(*this, [&](node* n) { n->borderC = c; });
}
Element Element::BorderStartWidth(float px) const {
  return modify(*this, [&](node* n) {
    n->border[n->rtl() ? 1 : 3] = px;
    n->logical |= 0x10;
  });
}
Element Element::Radius(std::initializer_list<float> v) const {
  return modify(*this, [&](node* n) {
    const float* p = v.begin();
    // Takes one radius for all corners or four separate ones: {8} gives 8, 8, 8, 8. Any other
    // count leaves the radius unchanged, and the size checks keep p from being read past its end.
    if (v.size() == 1) n->radius = {p[0], p[0], p[0], p[0]};
    if (v.size() == 4) n->radius = {p[0], p[1], p[2], p[3]};
  });
}
Element Element::Shadow(float x, float y, float blur, float spread, const ui::Color& c) const {
  // Shadows add up: each call appends one, unlike most modifiers, where a second call replaces the
  // first.
  return modify(*this, [&](node* n) { n->shadows.push_back(BoxShadow{x, y, blur, spread, c, false}); });
}
Element Element::Opacity(float o) const {
  return modify(*this, [&](node* n) {
    // Clamped to 0..1, so 1.5 becomes 1 and -0.2 becomes 0. opacitySet then tells an explicit 1
    // from an opacity that was not given.
    n->opacity = std::min(std::max(o, 0.0f), 1.0f);
    n->opacitySet = true;
  });
}
Element Element::Draw(std::function<void(Painter&, Rect)> fn) const {
  // One slot per element: a second Draw replaces the first. DrawOver has its own slot, so the two
  // can be used together.
  return modify(*this, [&](node* n) { n->rareMut().paintFn = std::move(fn); });
}
Element Element::DrawOver(std::function<void(Painter&, Rect)> fn) const {
  return modify(*this, [&](node* n) { n->rareMut().paintAfterFn = std::move(fn); });
}
Element Element::Fit(uint8_t f) const {
  return modify(*this, [&](node* n) { n->fit = f; });
}
Element Element::Rotate(float degrees) const {
  return modify(*this, [&](node* n) { n->Rotate(degrees); });
}
Element Element::Translate(float x, float y) const {
  return modify(*this, [&](node* n) { n->Translate(x, y); });
}
Element Element::Transition(const ElementTransition& t) const {
  return modify(*this, [&](node* n) { n->Transition(t); });
}
Element Element::Cursor(uint8_t c) const {
  // Stored one higher than given, so cursor 0 becomes 1 and a stored 0 stays free for an element
  // without a cursor.
  return modify(*this, [&](node* n) { n->cursor = static_cast<uint8_t>(c + 1); });
}
Element Element::FocusRing(bool show) const {
  return modify(*this, [&](node* n) {
    if (show)
      n->flags &= ~flagNoRing;
    else
      n->flags |= flagNoRing;
  });
}
Element Element::ContentTransition(const ui::ContentTransition& t) const {
  return modify(*this, [&](node* n) {
    n->content = t;
    n->contentSet = true;
  });
}
Element Element::Material(std::shared_ptr<ui::Material> m) const {
  return modify(*this, [&](node* n) {
    // A builder is swapped for the material it makes for this very node. b points into the old m,
    // so it must not be used after the assignment. A null m fails the cast and is passed on as
    // null.
    if (auto* b = dynamic_cast<MaterialBuilder*>(m.get())) m = b->BuildMaterial(handleOf(n));
    n->Material(std::move(m));
  });
}
float Element::Animate(const anyKey& key, std::chrono::nanoseconds d, float target) const {
  node* n = resolve();
  if (n == nullptr) return 0;
  // Zero and negative durations become 1 ms, so the animation always has a length; 200 ms passes
  // through unchanged.
  return n->Animate(key, std::max<Duration>(d, std::chrono::milliseconds(1)), target);
}

// ==== Element: text ====

Element Element::Font(const std::string& family) const {
  return modify(*this, [&](node* n) {
    n->ts.family = family;
    // ts.set records which text fields this element gave itself, as opposed to inherited ones. A
    // text modifier must write both the value and its bit.
    n->ts.set |= textSetFamily;
  });
}
Element Element::FontSize(float size) const {
  return modify(*this, [&](node* n) {
    n->ts.size = size;
    n->ts.set |= textSetSize;
  });
}
Element Element::Bold() const {
  return modify(*this, [&](node* n) {
    n->ts.weight = 700;
    n->ts.set |= textSetWeight;
  });
}
Element Element::TextColor(const ui::Color& c) const {
  return modify(*this, [&](node* n) {
    n->ts.color = c;
    n->ts.set |= textSetColor;
  });
}
Element Element::LineHeight(float factor) const {
  return modify(*this, [&](node* n) {
    n->ts.lineHeight = factor;
    // The factor and the fixed height share one field and one bit, and this flag says which is
    // meant. LineHeight(1.5) followed by FixedLineHeight(20) therefore ends as 20 px.
    n->ts.fixedLineHeight = false;
    n->ts.set |= textSetLineHeight;
  });
}
Element Element::FixedLineHeight(float px) const {
  return modify(*this, [&](node* n) {
    n->ts.lineHeight = px;
    n->ts.fixedLineHeight = true;
    n->ts.set |= textSetLineHeight;
  });
}
Element Element::TextAlign(uint8_t a) const {
  return modify(*this, [&](node* n) {
    n->ts.align = a;
    n->ts.set |= textSetAlign;
  });
}
Element Element::FontFeatures(std::initializer_list<std::string> features) const {
  return modify(*this, [&](node* n) {
    std::string joined;
    for (const std::string& f : features) {
      // Builds a comma-separated list without a leading comma: "tnum" and "liga" become
      // "tnum,liga". The result replaces earlier features instead of adding to them.
      if (!joined.empty()) joined += ',';
      joined += f;
    }
    n->ts.features = joined;
    n->ts.set |= textSetFeatures;
  });
}
Element Element::Ellipsis(const std::string& s) const {
  return modify(*this, [&](node* n) { n->rareMut().ellipsis = s; });
}
Element Element::Splice() const {
  // Its box reaches over whatever lies before its children: the pointer goes through to them.
  return modify(*this, [&](node* n) {
    n->spliced = true;
    n->flags |= flagPassThrough;
  });
}
Element Element::NoWrap() const {
  return modify(*this, [&](node* n) { n->noWrap = true; });
}
Element Element::SingleLine() const {
  return modify(*this, [&](node* n) {
    n->single = true;
    n->maxLines = 1;
  });
}
Element Element::Selectable() const {
  return modify(*this, [&](node* n) {
    // Text nested in another text element is left as it is, since selection is decided by the
    // outer one. The handle still comes back, so the chain goes on.
    if (n->parent != nullptr && n->parent->kind == kindText) return;
    if (n->kind != kindBox && n->kind != kindText) return;
    n->flags |= flagSelectable;
    // The two flags exclude each other, and the last call wins. Having two instead of one leaves a
    // third state, neither set, for elements that made no choice.
    n->flags &= ~flagNotSelectable;
  });
}
Element Element::Unselectable() const {
  return modify(*this, [&](node* n) {
    if (n->parent != nullptr && n->parent->kind == kindText) return;
    n->flags &= ~flagSelectable;
    n->flags |= flagNotSelectable;
  });
}

// ==== Element: input and accessibility ====

Element Element::Focusable() const {
  return modify(*this, [&](node* n) { n->flags |= flagFocusable; });
}
Element Element::Disabled(bool d) const {
  return modify(*this, [&](node* n) {
    if (d)
      n->flags |= flagDisabled;
    else
      n->flags &= ~flagDisabled;
  });
}
Element Element::DragWindow() const {
  return modify(*this, [&](node* n) { n->flags |= flagDragsWindow; });
}
Element Element::PassThrough() const {
  return modify(*this, [&](node* n) { n->flags |= flagPassThrough; });
}
Element Element::HandleInput(std::function<bool(const InputEvent&)> fn) const {
  return modify(*this, [&](node* n) { n->rareMut().inputFn = std::move(fn); });
}
Element Element::AutoFocus() const {
  return modify(*this, [&](node* n) { n->AutoFocus(); });
}
Element Element::Focus() const {
  return modify(*this, [&](node* n) { n->Focus(); });
}
Element Element::Label(const std::string& text) const {
  return modify(*this, [&](node* n) { n->label = text; });
}
Element Element::Role(uint8_t r) const {
  return modify(*this, [&](node* n) { n->role = r; });
}
Element Element::Checked(bool c) const {
  return modify(*this, [&](node* n) { n->checked = c ? 2 : 1; });
}
Element Element::Level(int64_t level) const {
  // Negative levels become 0.
  return modify(*this, [&](node* n) { n->level = std::max<int64_t>(level, 0); });
}
Element Element::Range(double min, double max, double value) const {
  return modify(*this, [&](node* n) {
    n->rareMut().hasRange = true;
    n->rareMut().accRange = {min, max, value};
  });
}
Element Element::Step(double step) const {
  return modify(*this, [&](node* n) {
    // A step of zero or less is ignored, and a step set earlier stays in force.
    if (step > 0) n->rareMut().accStep = step;
  });
}
Element Element::Access(std::function<void(accessNode&)> fill) const {
  return modify(*this, [&](node* n) { n->rareMut().accFill = std::move(fill); });
}
Element Element::FocusGroup(uint8_t orientation, bool selects) const {
  return modify(*this, [&](node* n) {
    n->focusGroup = orientation;
    n->groupSelects = selects;
  });
}
Element Element::FocusBind(const void* field, const anyKey& value) const {
  return modify(*this, [&](node* n) {
    engine* e = n->rt();
    auto it = e->focusFields.find(reinterpret_cast<uintptr_t>(field));
    // The field must already be known through bindFocus; if not, this element simply does not join
    // the group.
    if (it == e->focusFields.end()) return;
    e->unmemoable++;
    // Adds this element to the field's members with the value that stands for it, along with both
    // its handle and its id.
    it->second.members.push_back(focusMember{value, handleOf(n), n->id});
  });
}

// ==== Element: callbacks ====

namespace {

// Shared by the On... modifiers. The element has to resolve first; an empty callback then queues
// nothing but still returns the handle. Actions are appended, so two OnClick calls on one element
// keep both callbacks.
Element addAction(const Element& el, uint8_t kind, Modifiers mods, Key key, std::function<void()> fn) {
  node* n = el.resolve();
  if (n == nullptr) return Element();
  if (!fn) return handleOf(n);
  action a;
  a.element = handleOf(n);
  a.kind = kind;
  a.mods = mods;
  a.key = key;
  a.fn = std::move(fn);
  // An element takes presses only with this flag, so OnClick makes a plain box clickable by
  // itself. The other kinds leave the flags alone.
  if (kind == actClick) n->flags |= flagPress;
  n->rt()->actions.push_back(std::move(a));
  return handleOf(n);
}

}  // namespace

Element Element::OnClick(std::function<void()> fn) const { return addAction(*this, actClick, 0, KeyNone, std::move(fn)); }
Element Element::OnChange(std::function<void()> fn) const {
  return addAction(*this, actChange, 0, KeyNone, std::move(fn));
}
Element Element::OnSubmit(std::function<void()> fn) const {
  return addAction(*this, actSubmit, 0, KeyNone, std::move(fn));
}
Element Element::OnShortcut(uint8_t mods, uint16_t key, std::function<void()> fn) const {
  return addAction(*this, actShortcut, mods, key, std::move(fn));
}

// ==== Element: queries ====

uint64_t Element::ID() const {
  node* n = resolve();
  return n != nullptr ? n->id : 0;
}
Rect Element::Bounds() const {
  node* n = resolve();
  return n != nullptr ? n->Bounds() : Rect{};
}
std::tuple<bool, float, float> Element::PointerPosition() const {
  node* n = resolve();
  return n != nullptr ? n->PointerPosition() : std::tuple<bool, float, float>{false, 0, 0};
}
bool Element::Hovered() const {
  node* n = resolve();
  return n != nullptr && n->Hovered();
}
bool Element::Highlighted() const {
  node* n = resolve();
  return n != nullptr && n->highlighted;
}
bool Element::Clicked() const {
  node* n = resolve();
  if (n == nullptr) return false;
  // Inputs are settled before the query is answered, here as in RightClicked and Shortcut.
  // Hovered, Pressed and DoubleClicked go straight to the node.
  if (engine* e = n->rt()) e->finalizeInputs(false);
  return n->Clicked();
}
bool Element::DoubleClicked() const {
  node* n = resolve();
  return n != nullptr && n->DoubleClicked();
}
bool Element::RightClicked() const {
  node* n = resolve();
  if (n == nullptr) return false;
  if (engine* e = n->rt()) e->finalizeInputs(false);
  return n->RightClicked();
}
bool Element::Pressed() const {
  node* n = resolve();
  return n != nullptr && n->Pressed();
}
bool Element::Changed() const {
  node* n = resolve();
  return n != nullptr && n->Changed();
}
bool Element::Shortcut(uint8_t mods, uint16_t key) const {
  node* n = resolve();
  if (n == nullptr) return false;
  if (engine* e = n->rt()) e->finalizeInputs(false);
  return n->Shortcut(mods, key);
}
bool Element::FocusVisible() const {
  node* n = resolve();
  if (n == nullptr) return false;
  engine* e = n->rt();
  if (e->focused != n->id) return false;
  // Notes that this pass depended on the focus state. It is reached only by the element that has
  // the focus; for others the answer is already false above.
  e->focusRead = true;
  // The ring needs both: a focused control in a window without focus answers false.
  return e->windowFocused && e->focusVisible;
}
bool Element::FocusWithin() const {
  node* n = resolve();
  if (n == nullptr) return false;
  engine* e = n->rt();
  // Walks from the focused id up through the parents kept in state. With focus on 7, whose parent
  // is 4 and grandparent 1, asking 4 answers true after one step. The element itself counts as
  // within; id 0 or a missing state ends the walk with false.
  for (uint64_t id = e->focused; id != 0;) {
    if (id == n->id) return true;
    state* st = e->stateOf(id);
    if (st == nullptr) break;
    id = st->parent;
  }
  return false;
}
bool Element::IsDisabled() const {
  node* n = resolve();
  // The flag in the element's state counts as well, so this can be true although the node's own
  // flag is clear, for instance after Disabled(false).
  return n != nullptr && (disabledUp(n) || (n->st != nullptr && (n->st->flags & flagDisabled) != 0));
}
bool Element::Dismissed() const {
  node* n = resolve();
  // True in the pass that closed a popover or dialog. The next pass no longer builds it, so react
  // to it right away.
  return n != nullptr && n->dismissed;
}
bool Element::PressedOutside() const {
  node* n = resolve();
  return n != nullptr && n->PressedOutside();
}

}  // namespace kivo::ui
