// Element handles and the public Context, Services, Handle bindings with their focus
// requests, and the link check SafeToOpen.
#include <fmt/format.h>

#include "base/error.h"
#include "kivo/ui/runtime.h"

namespace kivo::ui {

// ==== Element ====

node* Element::peek() const {
  // The generation must match as well as the slot, or an old element would name whatever node now
  // fills its slot. Outside a frame the result is null.
  if (!owner_) return nullptr;
  engine* e = owner_->rt;
  if (e != nullptr && gen_ == owner_->generation && e->inFrame && static_cast<int64_t>(slot_) < e->c.used) {
    return e->c.at(slot_);
  }
  return nullptr;
}

// With handle checks on, an element used outside its pass is fatal; otherwise it gives null, which
// callers must expect.
node* Element::resolve() const {
  if (node* n = peek()) return n;
  engine* e = owner_ ? owner_->rt : nullptr;
  if (e != nullptr && e->handleChecks) {
    base::Fatal(fmt::format("ui: element from pass {} used in pass {}; keep a ui.Handle instead", gen_,
                            owner_->generation));
  }
  return nullptr;
}

Element handleOf(const node* n) {
  // serial is the slot plus one, so serial 5 names slot 4 and 0 or less has no slot.
  if (n == nullptr || n->c == nullptr || n->c->rt == nullptr || n->serial <= 0) return Element();
  // A kept node keeps the epoch of the pass that built it: in its slot of this pass, it is of
  // this pass.
  const context& c = *n->c;
  const uint64_t epoch = c.at(n->serial - 1) == n ? c.rt->epoch : n->epoch;
  return Element(c.rt->arena, static_cast<uint32_t>(n->serial - 1), static_cast<uint32_t>(epoch));
}

// ==== Context ====

engine* Context::live() const {
  if (!p_ || p_->rt == nullptr || p_->rt->closed) return nullptr;
  return p_->rt;
}

// Stricter than live(): the window must also be in the middle of a frame.
context* Context::resolve() const {
  engine* e = live();
  if (e == nullptr || !e->inFrame) return nullptr;
  return &e->c;
}

void Context::Key(anyKey key) const {
  context* c = resolve();
  if (c == nullptr) return;
  c->nextKey = std::move(key);
  c->keySet = true;
}

// The result is a reference, so a missing engine yields a shared default Context. A reference to
// the engine's own context must not outlive the engine.
const Context& makeContext(context* c) {
  static const Context none;
  if (c == nullptr || c->rt == nullptr) return none;
  return c->rt->pub;
}

// ==== Services ====

void Services::Invalidate() const {
  if (!owner_) return;
  // The lock is held through the host call so that rt cannot be cleared under it by code taking
  // the same lock. The host must not lock this mutex again on that call.
  std::lock_guard<std::mutex> lock(owner_->mu);
  if (owner_->rt != nullptr && owner_->rt->host != nullptr) owner_->rt->host->invalidate();
}

void Services::WriteClipboard(const std::string& text) const {
  if (!owner_) return;
  std::lock_guard<std::mutex> lock(owner_->mu);
  engine* e = owner_->rt;
  if (e != nullptr && !e->closed && e->host != nullptr) e->host->writeClipboard(text);
}

void Services::WriteClipboardData(const transfer::Data& data) const {
  if (!owner_) return;
  std::lock_guard<std::mutex> lock(owner_->mu);
  engine* e = owner_->rt;
  if (e != nullptr && !e->closed && e->host != nullptr) e->host->writeClipboardData(data);
}

// ==== Handle ====

std::shared_ptr<refState> Handle::binding(engine* e, bool create) const {
  if (e == nullptr) return nullptr;
  if (!st_) {
    if (!create) return nullptr;
    st_ = std::make_shared<handleState>();
  }
  // A handle keeps one binding per window, shared with the engine's refs, where applyFocusRequests
  // finds it.
  for (auto& b : st_->bindings) {
    if (b->window.ptr() == e->pub.ptr()) return b;
  }
  if (!create) return nullptr;
  auto b = std::make_shared<refState>();
  b->window = e->pub;
  // A focus asked for before any window was bound goes to the first new binding; clearing pending
  // keeps a second window from taking it too.
  b->requested = st_->pending;
  st_->pending = false;
  st_->bindings.push_back(b);
  e->refs.push_back(b);
  return b;
}

namespace {

// Only records the wish, since focus moves in applyFocusRequests. Outside a frame a new one is
// requested to get there.
void request(const std::shared_ptr<refState>& b) {
  if (!b || b->closed) return;
  b->requested = true;
  engine* e = b->window.live();
  if (e != nullptr && !e->inFrame) e->requestFrame();
}

}  // namespace

// Counts bindings in live windows only: with none the request waits for the next binding, with one
// it goes there, and with more the target would be ambiguous.
void Handle::Focus() const {
  if (!st_) st_ = std::make_shared<handleState>();
  std::shared_ptr<refState> one;
  int count = 0;
  for (auto& b : st_->bindings) {
    if (b->closed || b->window.live() == nullptr) continue;
    one = b;
    count++;
  }
  if (count >= 2) base::Fatal("ui: Handle.Focus needs a Context when bound in several windows");
  if (count == 0) {
    st_->pending = true;
    return;
  }
  request(one);
}

// Creates the binding if needed, so focus can be asked for before an element is attached. A closed
// window gives a null binding, which request ignores.
void Handle::Focus(const Context& ctx) const { request(binding(ctx.live(), true)); }

void Handle::Focus(std::initializer_list<Context> ctxs) const {
  if (ctxs.size() > 1) base::Fatal("ui: Handle.Focus accepts one Context");
  if (ctxs.size() == 1) {
    Focus(*ctxs.begin());
  } else {
    Focus();
  }
}

std::array<float, 4> Handle::Bounds(const Context& ctx) const {
  engine* e = ctx.live();
  auto b = binding(e, false);
  // Zeros are returned for a closed window, an unbound handle or an id without state. binding
  // gives null for a null engine, so e is valid past this check.
  if (!b || b->closed || b->id == 0) return {};
  state* st = e->stateOf(b->id);
  if (st == nullptr) return {};
  return {st->x, st->y, st->w, st->h};
}

bool Handle::Focused(const Context& ctx) const {
  engine* e = ctx.live();
  auto b = binding(e, false);
  return b && !b->closed && b->id != 0 && e->focused == b->id;
}

bool Handle::FocusWithin(const Context& ctx) const {
  engine* e = ctx.live();
  auto b = binding(e, false);
  if (!b || b->closed || b->id == 0) return false;
  // Climbs from the focused element through its parents by id, ending at 0 or at an id without
  // state.
  for (uint64_t id = e->focused; id != 0;) {
    if (id == b->id) return true;
    state* st = e->stateOf(id);
    if (st == nullptr) break;
    id = st->parent;
  }
  return false;
}

// Must run during the frame, as peek() gives null outside it. The id is kept when the element is
// absent from this pass, and a request stays set until its element is live, so it can be met in a
// later pass.
void engine::applyFocusRequests() {
  for (auto& b : refs) {
    if (b->closed) continue;
    node* n = b->element.peek();
    if (n != nullptr) b->id = n->id;
    if (b->requested && n != nullptr && n->rt() == this && live(n)) {
      b->requested = false;
      if (focused != n->id) {
        n->Focus();
        consumed = true;
      }
    }
  }
  applyFocusBindings();
}

// ==== Links ====

bool SafeToOpen(std::string_view url) {
  // Control characters and backslashes are refused anywhere in the link, before the scheme is
  // read.
  for (char ch : url) {
    auto b = static_cast<unsigned char>(ch);
    if (b < 32 || b == 127 || ch == '\\') return false;
  }
  size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(url.substr(0, colon));
  // Lower case makes "HTTPS:" match. A link without a colon has been refused already, so relative
  // links do not pass; past the scheme, nothing else is checked.
  for (char& ch : scheme) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

}  // namespace kivo::ui
