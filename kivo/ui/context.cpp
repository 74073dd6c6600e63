// The build context: the node arena, element creation and identity, keys and their
// duplicates, children scopes, the overlay root, and writing direction with logical sides.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>

#include <fmt/format.h>

#include "base/error.h"
#include "base/log.h"
#include "base/strconv.h"
#include "kivo/ui/hash.h"
#include "kivo/ui/inline.h"
#include "kivo/ui/runtime.h"

namespace kivo::ui {

// ==== Element IDs ====

namespace {

uint64_t finalise(uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBULL;
  x ^= x >> 31;
  return x;
}

uint64_t stringHash(std::string_view s) {
  return seededHash(atlasSeed(), reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

std::string floatText(double v) { return base::strconv::FormatFloat(v, 'g', -1, 64); }

}  // namespace

uint64_t positionalID(uint64_t parent, uint8_t kind, int64_t index) {
  uint64_t x = (parent * 0x9E3779B97F4A7C15ULL) ^
               ((uint64_t{kind} << 56) + static_cast<uint64_t>(index) + 0x632BE59BD9B4E019ULL);
  return finalise(x);
}

uint64_t keyedID(uint64_t parent, const anyKey& key) {
  uint64_t h = 0;
  if (auto* i = std::get_if<int64_t>(&key.v)) {
    h = static_cast<uint64_t>(*i) * 0x9E3779B97F4A7C15ULL + 1;
  } else if (auto* u = std::get_if<uint64_t>(&key.v)) {
    h = *u * 0x9E3779B97F4A7C15ULL + 1;
  } else if (auto* s = std::get_if<std::string>(&key.v)) {
    h = stringHash(*s);
  } else if (auto* d = std::get_if<double>(&key.v)) {
    h = stringHash("float64:" + floatText(*d));
  } else if (auto* b = std::get_if<bool>(&key.v)) {
    h = stringHash(*b ? "bool:true" : "bool:false");
  } else {
    h = stringHash("<nil>:<nil>");
  }
  uint64_t x = (parent * 0x9E3779B97F4A7C15ULL) ^ ((h ^ 0xA5A5A5A5A5A5A5A5ULL) + 0x632BE59BD9B4E019ULL);
  return finalise(x);
}

std::string keyLiteral(const anyKey& key) {
  if (auto* i = std::get_if<int64_t>(&key.v)) return std::to_string(*i);
  if (auto* u = std::get_if<uint64_t>(&key.v)) return fmt::format("0x{:x}", *u);
  if (auto* s = std::get_if<std::string>(&key.v)) return base::strconv::Quote(*s);
  if (auto* d = std::get_if<double>(&key.v)) return floatText(*d);
  if (auto* b = std::get_if<bool>(&key.v)) return *b ? "true" : "false";
  return "<nil>";
}

// ==== Arena ====

namespace {

// Clears a node completely while its four lists keep their storage.
void clearNode(node& n) {
  auto shadows = std::move(n.shadows);
  auto cols = std::move(n.cols);
  auto rows = std::move(n.rows);
  auto frags = std::move(n.frags);
  // Made anew in place: assigning a fresh node would build a temporary of the whole record
  // and move every member across, for each element of every pass.
  n.~node();
  new (&n) node();
  shadows.clear();
  cols.clear();
  rows.clear();
  frags.clear();
  n.shadows = std::move(shadows);
  n.cols = std::move(cols);
  n.rows = std::move(rows);
  n.frags = std::move(frags);
}

// Slots kept past a pass's last node, so that a tree that varies by a few nodes from frame to
// frame does not free and allocate them again.
constexpr int64_t kSlack = 32;

}  // namespace

node* context::at(int64_t slot) const {
  if (slot < 0 || slot >= used) return nullptr;
  return slots[static_cast<size_t>(slot)].get();
}

node* context::take() {
  const auto i = static_cast<size_t>(used++);
  if (i == slots.size()) {
    slots.push_back(std::make_unique<node>());
    return slots[i].get();
  }
  if (holdOld && used <= oldUsed) {
    // The last frame's node here may still be read: it moves aside.
    while (spare.size() <= i) spare.push_back(std::make_unique<node>());
    std::swap(slots[i], spare[i]);
    spareDirty = std::max(spareDirty, used);
  }
  return slots[i].get();
}

bool context::adoptRange(int64_t slot, int64_t count) {
  if (slot == used) {
    used += count;
    return true;
  }
  const auto to = static_cast<size_t>(used + count);
  while (slots.size() < to) slots.push_back(std::make_unique<node>());
  while (spare.size() < std::max(to, static_cast<size_t>(slot + count))) spare.push_back(std::make_unique<node>());
  // What the slots hold moves aside first: old nodes among them may be taken by subtrees kept
  // later in the pass.
  for (size_t k = static_cast<size_t>(used); k < to; k++) std::swap(slots[k], spare[k]);
  spareDirty = std::max(spareDirty, static_cast<int64_t>(to));
  for (int64_t k = 0; k < count; k++) {
    const auto j = static_cast<size_t>(slot + k);
    std::swap(slots[static_cast<size_t>(used + k)], j < to ? spare[j] : slots[j]);
  }
  used += count;
  return false;
}

node* context::old(int64_t slot) const {
  if (slot < 0) return nullptr;
  const auto i = static_cast<size_t>(slot);
  const std::vector<nodeSlot>& arena = slot < used ? spare : slots;
  return i < arena.size() ? arena[i].get() : nullptr;
}

void context::setTheme(const Theme& t) {
  static std::atomic<uint64_t> gens{0};
  if (themeGen != 0 && t == theme) return;
  if (otherGen != 0 && t == otherTheme) {
    std::swap(theme, otherTheme);
    std::swap(themeGen, otherGen);
    return;
  }
  otherTheme = std::move(theme);
  otherGen = themeGen;
  theme = t;
  themeGen = ++gens;
}

void context::begin(bool hold) {
  holdOld = hold;
  oldUsed = used;
}

node* context::alloc() {
  node& n = *take();
  clearNode(n);
  n.serial = static_cast<int32_t>(used);
  n.epoch = rt->epoch;
  return &n;
}

void context::finish() {
  auto trim = [](std::vector<nodeSlot>& arena, int64_t keep, int64_t from, int64_t dirtyTo) {
    if (static_cast<int64_t>(arena.size()) > keep) arena.resize(static_cast<size_t>(keep));
    int64_t end = std::min(dirtyTo, static_cast<int64_t>(arena.size()));
    for (int64_t i = from; i < end; i++) clearNode(*arena[static_cast<size_t>(i)]);
  };
  int64_t need = used + kSlack;
  trim(slots, need, used, std::max(dirty, used));
  dirty = used;
  // The spare arena holds the nodes of the last frame that this one moved aside, which nothing
  // reads past it. A next frame that holds its tree swaps them in and clears them as they are
  // handed out: clearing them here as well would clear every new node twice per frame.
  if (rt->keepTree || rt->exitsBuilt) {
    trim(spare, need, 0, 0);
    spareDirty = std::min(spareDirty, static_cast<int64_t>(spare.size()));
    return;
  }
  trim(spare, kSlack, 0, spareDirty);
  spareDirty = 0;
}

// ==== Passes ====

void context::reset(Time t, float width, float height) {
  engine& e = *rt;
  if (holdOld && e.pass > 0) {
    // Later passes build everything anew over the first one's nodes: the last frame's nodes
    // that it left in their slots move aside for exit transitions, which read them after the
    // last pass.
    while (static_cast<int64_t>(spare.size()) < oldUsed) spare.push_back(std::make_unique<node>());
    for (int64_t i = used; i < oldUsed; i++) std::swap(slots[static_cast<size_t>(i)], spare[static_cast<size_t>(i)]);
    spareDirty = std::max(spareDirty, oldUsed);
    holdOld = false;
  }
  for (auto& [key, f] : e.focusFields) f.members.clear();
  e.epoch++;
  e.seenStates = 0;
  e.resetInputs();
  for (state* st : e.notices) {
    if (st->typing) e.typedInputs.push_back(st);
    st->changed = st->submitted = st->changeDelivered = st->submitDelivered = false;
    st->noticeQueued = false;
  }
  e.notices.clear();
  if (static_cast<uint32_t>(e.epoch) == 0) {
    e.arena->rt = nullptr;
    e.arena = std::make_shared<elementOwner>();
    e.arena->rt = &e;
  }
  e.arena->generation = static_cast<uint32_t>(e.epoch);
  nextKey = anyKey();
  keySet = false;
  e.parts.clear();
  e.actions.clear();
  e.keptMemos.clear();
  e.lay.lazy.used = 0;
  e.memoBuilding = nullptr;
  e.building = 0;

  dirty = std::max(dirty, used);
  used = 0;
  now = t;
  w = width;
  h = height;
  setTheme(e.defaultTheme());
  e.lang = e.host != nullptr ? e.host->locale() : std::string();
  reveal.clear();
  transitions.clear();
  dividers.clear();
  inert = false;

  node* r = alloc();
  r->c = this;
  r->id = kRootID;
  r->kind = kindBox;
  r->width = length{width, lengthPx};
  r->height = length{height, lengthPx};
  r->st = e.lookState(kRootID);
  r->bg = theme.Background;
  r->ts.family = theme.Font;
  r->ts.size = theme.FontSize;
  r->ts.color = theme.Text;
  r->ts.set |= textSetFamily | textSetSize | textSetColor;
  if (!e.lang.empty()) {
    r->ts.lang = e.lang;
    r->ts.set |= textSetLang;
  }
  if (e.direction()) r->dir = 1;
  root = parent = r;
  overlay = nullptr;
}

node* context::overlayRoot() {
  if (overlay != nullptr) return overlay;
  node* o = alloc();
  o->c = this;
  o->id = kOverlayID;
  o->kind = kindBox;
  o->flags = flagOutOfFlow | flagPassThrough;
  o->dir = root != nullptr ? static_cast<uint8_t>(root->dir & 1) : 0;
  for (auto& l : o->inset) l = length{0, lengthPx};
  o->depth = 1;
  o->st = rt->lookState(kOverlayID);
  overlay = o;
  return o;
}

// ==== Elements ====

node* context::newElement(uint8_t kind) {
  node* p = parent;
  if (p == nullptr) base::Fatal("ui: element created outside of a view function");
  if (p->kind == kindText && kind != kindText) base::Fatal("ui: only text elements (Text, Link, RichText) go inside a text");
  node* n = alloc();
  n->c = this;
  n->kind = kind;
  n->id = positionalID(p->id, kind, p->nchild);
  n->dir = static_cast<uint8_t>(p->dir & 1);
  bool keyed = false;
  if (keySet) {
    n->id = keyedID(p->id, nextKey);
    n->key = std::move(nextKey);
    nextKey = anyKey();
    keySet = false;
    keyed = true;
  }
  n->parent = p;
  n->depth = p->depth + 1;
  if (p->last != nullptr)
    p->last->next = n;
  else
    p->first = n;
  p->last = n;
  p->nchild++;
  auto [st, seen] = rt->lookStateSeen(n->id);
  n->st = st;
  if (keyed && seen) rt->duplicateKey(n->id, n->key);
  return n;
}

void context::rekey(node* n, const anyKey& key) {
  engine& e = *rt;
  uint64_t id = keyedID(n->parent != nullptr ? n->parent->id : 0, key);
  if (id == n->id) return;
  if (state* old = n->st; old != nullptr) {
    if (old->lookedSeen != 0) {
      old->seen = old->lookedSeen;
      old->pass = old->lookedPass;
      old->keeper = old->lookedKeeper;
      old->keeperBuilt = old->lookedKeeperBuilt;
      if (!e.stateSeen(old)) e.seenStates--;
    } else {
      auto it = e.states.find(old->id);
      if (it != e.states.end() && it->second.get() == old) {
        std::unique_ptr<state> owned = std::move(it->second);
        e.states.erase(it);
        if (owned->inputHeld) std::erase(e.heldInputs, owned.get());
        e.release(std::move(owned));
        e.seenStates--;
      }
    }
  }
  auto [st, seen] = e.lookStateSeen(id);
  if (seen) e.duplicateKey(id, key);
  n->id = id;
  n->st = st;
}

void context::children(node* n, const std::function<void()>& fn) {
  if (n == nullptr || !fn) return;
  node* prev = parent;
  parent = n;
  fn();
  parent = prev;
  // The texts of a text's children (a link inside a sentence) are part of its own: the
  // paragraph is shaped, drawn, selected and read as one text.
  if (n->kind == kindText && n->first != nullptr) inlineText(n);
}

void engine::duplicateKey(uint64_t id, const anyKey& key) {
  std::string msg = "ui: two elements under one parent have the key " + keyLiteral(key) +
                    ", and share one state: give each a key of its own";
  if (strict) base::Fatal(msg);
  if (!dupKeys.insert(id).second) return;
  base::Log(msg);
  if (warnings.size() >= 50) warnings.erase(warnings.begin());
  warnings.push_back(std::move(msg));
}

// ==== Direction ====

namespace {

// KIVO_DIRECTION, read once: 0 unset, 1 left to right, 2 right to left.
uint8_t envDirection() {
  static const uint8_t v = [] {
    const char* s = std::getenv("KIVO_DIRECTION");
    if (s == nullptr) return uint8_t{0};
    std::string_view d(s);
    if (d == "ltr") return uint8_t{1};
    if (d == "rtl") return uint8_t{2};
    return uint8_t{0};
  }();
  return v;
}

}  // namespace

bool engine::direction() {
  if (uint8_t d = envDirection(); d != 0) return d == 2;
  if (dirOverride != 0) return dirOverride == 2;
  return host != nullptr && host->rightToLeft();
}

void node::setDir(bool toRTL, bool isExplicit) {
  bool was = rtl();
  dir = static_cast<uint8_t>((toRTL ? 1 : 0) | (isExplicit ? 2 : 0));
  if (was == toRTL) return;
  swapLogical();
  for (node* ch = first; ch != nullptr; ch = ch->next) {
    if ((ch->dir & 2) == 0) ch->setDir(toRTL, false);
  }
}

void node::swapLogical() {
  if ((logical & 0x03) != 0) std::swap(pad[1], pad[3]);
  if ((logical & 0x0C) != 0) std::swap(margin[1], margin[3]);
  if ((logical & 0x30) != 0) std::swap(border[1], border[3]);
  if ((logical & 0xC0) != 0) std::swap(inset[1], inset[3]);
}

namespace {

void sides(std::array<float, 4>& out, std::initializer_list<float> v) {
  const float* p = v.begin();
  switch (v.size()) {
    case 1:
      out = {p[0], p[0], p[0], p[0]};
      break;
    case 2:
      out = {p[0], p[1], p[0], p[1]};
      break;
    case 3:
      out = {p[0], p[1], p[2], p[1]};
      break;
    case 4:
      out = {p[0], p[1], p[2], p[3]};
      break;
    default:
      out = {0, 0, 0, 0};
  }
}

}  // namespace

void node::Padding(std::initializer_list<float> v) {
  sides(pad, v);
  logical &= static_cast<uint8_t>(~0x03);
}

void node::Margin(std::initializer_list<float> v) {
  sides(margin, v);
  logical &= static_cast<uint8_t>(~0x0C);
}

void node::BorderWidth(std::initializer_list<float> v) {
  sides(border, v);
  logical &= static_cast<uint8_t>(~0x30);
}

void node::ScrollbarInsets(std::initializer_list<float> v) { sides(barInset, v); }

void node::AttachTo(node* target, uint8_t a, uint8_t b) {
  if (target == nullptr) return;
  flags |= flagOutOfFlow;
  attach = static_cast<uint8_t>(1 + 15 * std::min<uint8_t>(a, 14) + std::min<uint8_t>(b, 14));
  popover = target;
  if ((dir & 2) == 0) setDir(target->rtl(), false);
}

Rect node::Bounds() const {
  engine* e = rt();
  if (e == nullptr || e->closed || st == nullptr) return Rect{};
  return transformRect(st->world, Rect{st->x, st->y, st->w, st->h});
}

}  // namespace kivo::ui
