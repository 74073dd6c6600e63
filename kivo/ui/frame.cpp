// The frame loop: full frames (up to three build passes, layout, commit, paint, present and
// the end-of-frame steps), repaint-only frames, scheduling of the next frame from animations,
// repaint times and timed rebuilds, the pass theme, the cursor, and closing.
#include <algorithm>
#include <cstdlib>

#include "base/log.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "kivo/ui/layout.h"
#include "kivo/ui/runtime.h"

namespace kivo::ui {

// ==== Timers ====

void frameTimer::arm(Duration d, std::function<void()> fn) {
  // Arming again replaces the earlier deadline, so one timer has at most one wakeup set.
  stop();
  c_ = base::WithDeadline(base::Background(), std::chrono::steady_clock::now() + d);
  w_ = c_.ctx.AddWakeup(std::move(fn));
  armed_ = true;
}

void frameTimer::stop() {
  if (!armed_) return;
  w_.Reset();
  if (c_.cancel) c_.cancel();
  c_ = base::Cancelable{};
  armed_ = false;
}

// ==== Engine lifetime ====

namespace {

const std::pair<Duration, bool>& statsSetting() {
  // The environment is read once per process, so later changes to the variable have no effect.
  static const std::pair<Duration, bool> s = [] {
    const char* v = std::getenv("KIVO_FRAME_STATS");
    return frameStatsSetting(v != nullptr ? v : "");
  }();
  return s;
}

}  // namespace

engine::engine() {
  c.rt = this;
  owner = std::make_shared<engineRef>();
  // Callbacks that may run later hold this shared record instead of the engine, which may be gone
  // by then.
  owner->rt = this;
  arena = std::make_shared<elementOwner>();
  arena->rt = this;
  auto core = std::make_shared<Context::core>();
  core->rt = this;
  core->services = Services(owner);
  pub = Context(core);
  installContentHooks(*this);
  installWebViewHooks(*this);
  lay.requestFrame = [this] { requestFrame(); };
  // Rows of virtualised lists are ordinary elements under the list, keyed by the list's key.
  lay.makeRow = [this](node* list, const anyKey& key, const std::function<void(node*)>& body) -> node* {
    node* saved = c.parent;
    c.parent = list;
    if (!key.empty()) {
      // The key is meant for the next element made, so it is set just before newElement.
      c.nextKey = key;
      c.keySet = true;
    }
    node* r = c.newElement(kindBox);
    c.children(r, [&] {
      if (body) body(r);
    });
    // A row can be made while another element is open, so the earlier parent is put back.
    c.parent = saved;
    return r;
  };
  if (statsSetting().second) {
    stats = std::make_unique<frameStats>();
    stats->threshold = statsSetting().first;
  }
  installWidgets(*this);
}

engine::~engine() {
  timer.stop();
  repaintTimer.stop();
  cancelPictures();
  {
    // A posted repaint holds the same lock while it uses rt, so the engine cannot go away in the
    // middle of it.
    std::lock_guard<std::mutex> lock(owner->mu);
    owner->rt = nullptr;
  }
  arena->rt = nullptr;
  if (pub.ptr()) pub.ptr()->rt = nullptr;
  for (auto& r : refs) r->closed = true;
}

std::unique_ptr<engine> newRuntime(std::function<void(context&)> view, ui::host* h) {
  auto e = std::make_unique<engine>();
  e->text = &text::System::Shared();
  e->view = std::move(view);
  e->host = h;
  e->windowFocused = true;
  return e;
}

void engine::revealID(uint64_t id) {
  // An id is queued once, but a frame is requested in any case.
  if (std::find(revealIDs.begin(), revealIDs.end(), id) == revealIDs.end()) revealIDs.push_back(id);
  requestFrame();
}

Time engine::now() const {
  if (clock) return clock();
  return std::chrono::steady_clock::now();
}

void engine::requestFrame() {
  // A request during a frame is dropped; next() and armTimer() decide at its end what follows.
  if (inFrame) return;
  // Clearing redraw makes the coming frame a full one, and clearing repaintDue makes a repaint
  // timer that still fires do nothing.
  redraw = false;
  repaintDue = Time{};
  if (host != nullptr) host->requestFrame();
}

void engine::scheduleAt(Time t) {
  std::lock_guard<std::mutex> lock(wakeMu);
  // The earliest time wins; a default Time means that none is set.
  if (wakeAt == Time{} || t < wakeAt) wakeAt = t;
}

void context::After(Duration d) {
  rt->unmemoable++;
  rt->scheduleAt(now + d);
}

// ==== Pass theme ====

const Theme& engine::defaultTheme() {
  if (!darkKnown) {
    dark = host != nullptr && host->isDark();
    darkKnown = true;
    themeOK = false;
  }
  if (!prefsKnown) {
    prefs = host != nullptr ? host->preferences() : Preferences{};
    // A scale that is not positive counts as 1.
    if (prefs.TextScale <= 0) prefs.TextScale = 1;
    prefsKnown = true;
    themeOK = false;
  }
  if (!themeOK) {
    theme = dark ? DarkTheme() : LightTheme();
    follow(theme, prefs);
    reduceMotion = prefs.ReduceMotion;
    themeOK = true;
  }
  // The pass gets a copy, so changes to it do not reach the cached theme.
  passTheme = theme;
  return passTheme;
}

// ==== Frames ====

void engine::exitFrame() {
  inFrame = false;
  // A close asked for during the frame was only noted, and is carried out now.
  if (closing) close();
}

void engine::surfaceFrame() {
  if (host == nullptr) return;
  auto [w, h, scale] = host->size();
  // Painting the old tree again is enough only while size, scale and glyph generation match the
  // last full frame. Otherwise the view is built and laid out anew.
  if (redraw && !inFrame && c.root != nullptr && w == painted[0] && h == painted[1] && scale == painted[2] &&
      (text == nullptr || text->Generation() == gen)) {
    repaintFrame(w, h, scale);
    return;
  }
  runFrame();
}

namespace {

// Paints, making atlas room and painting again at most twice when the glyph atlas filled up.
void paintWithRoom(engine& e, float w, float h, float scale) {
  for (int i = 0; i < 3; i++) {
    e.paint(e.c.root, w, h, scale);
    // The third paint stands even if the atlas is full again, since no paint would follow to use
    // the new room.
    if (e.text == nullptr || !e.text->Full() || i == 2) break;
    e.text->MakeRoom();
  }
}

}  // namespace

void engine::runFrame() {
  if (inFrame || closed || host == nullptr) return;
  inFrame = true;
  // Ends the frame on every return path, including the early ones taken when the window is
  // closing.
  struct exit {
    engine* e;
    ~exit() { e->exitFrame(); }
  } onExit{this};

  frame++;
  focusRead = false;
  if (stats) stats->begin(*this);
  Time t = now();
  auto [w, h, scale] = host->size();
  windowW = w;
  windowH = h;
  c.titleBar = host->titleBar();
  c.vibrancy = host->vibrancy();
  if (text != nullptr) {
    text->BeginFrame();
    // surfaceFrame compares this with the current generation before it reuses the tree.
    gen = text->Generation();
  }
  painted = {w, h, scale};
  animating = repainting = false;
  repaintAt = Time{};

  routeKeys();
  scrollTextSelection();
  if (drag) drag->elem = nullptr;
  dragScroll();
  // The last frame's tree stays whole through this frame when exit transitions read it or
  // memoised subtrees take their unchanged nodes from it.
  c.begin(exitsBuilt || keepTree);
  keepTree = false;

  // A pass that changed something the view may have read sets consumed, and the view is built
  // again. The third pass is used even if it did so too.
  for (int p = 0; p < 3; p++) {
    pass = p;
    consumed = false;
    // Each pass starts with empty lists, so nothing registered by a pass that is built over
    // survives.
    nextRegs.clear();
    kept.clear();
    c.reset(t, w, h);
    if (view) view(c);
    if (closing) return;
    buildToasts(*this, c);
    // The overlay becomes the root's last child, after what the view built. If the root is empty
    // it becomes the first child as well.
    if (c.overlay != nullptr) {
      node* o = c.overlay;
      node* r = c.root;
      o->parent = r;
      o->depth = r->depth + 1;
      o->next = nullptr;
      if (r->last != nullptr)
        r->last->next = o;
      else
        r->first = o;
      r->last = o;
      r->nchild++;
    }
    finalizeInputs(true);
    for (state* st : typedInputs) st->typing = false;
    typedInputs.clear();
    runNoticeActions();
    applyFocusRequests();
    runActions();
    prepareSelectable(c.root);
    resolveMenu();
    endPass();
    if (closing) return;
    // Notices still waiting count as a change, so that a further pass can take them.
    if (!notices.empty()) consumed = true;
    if (!consumed) break;
  }
  if (stats) {
    stats->passes = pass + 1;
    stats->lap(0);
  }

  layoutTree(*this, c.root, w, h);
  commit(c.root, w, h);
  // applyFocusBindings searches these members when a binding is set to zero.
  for (auto& [key, f] : focusFields) f.committed = f.members;
  // The swap keeps last frame's list together with its epoch; clearing texts then drops the list
  // from the frame before that.
  lastTexts.swap(texts);
  lastTextsEpoch = textsEpoch;
  texts.clear();
  collectSelectable(c.root, false);
  textsEpoch = epoch;
  syncTextSelection();
  if (stats) stats->lap(1);

  paintWithRoom(*this, w, h, scale);
  if (stats) stats->lap(2);

  host->present(scene);
  placeWebViews();
  syncDropFormats();
  if (stats) stats->lap(3);

  prune();
  prunePictures();
  if (text != nullptr) text->EndFrame();
  // The last pass's registrations become the current ones only now, after its tree was laid out
  // and painted.
  std::swap(regs, nextRegs);
  updateTextInput();
  updateCursor();
  if (access) sendAccessTree();
  announcements.clear();

  // Timers come near the end because they depend on what building and painting asked for during
  // the frame.
  next();
  armTimer();
  lastEpoch = epoch;
  c.finish();
  byID.clear();
  showMenu();
  if (stats) stats->end(*this);
}

// Paints the existing tree again at a new time, without build or layout. The frame number does not
// advance.
void engine::repaintFrame(float w, float h, float scale) {
  if (inFrame || closed) return;
  inFrame = true;
  struct exit {
    engine* e;
    ~exit() { e->exitFrame(); }
  } onExit{this};
  if (stats) stats->begin(*this);
  c.now = now();
  if (text != nullptr) text->BeginFrame();
  repainting = false;
  repaintAt = Time{};
  repose();
  paintWithRoom(*this, w, h, scale);
  if (stats) stats->lap(2);
  host->present(scene);
  if (stats) stats->lap(3);
  if (text != nullptr) text->EndFrame();
  next();
  if (stats) stats->end(*this);
}

void engine::next() {
  redraw = false;
  repaintDue = Time{};
  held = false;
  // While the window is covered nothing is scheduled; held records that a frame is owed.
  if ((animating || repainting || repaintAt != Time{}) && host->occluded()) {
    held = true;
    repaintTimer.stop();
    return;
  }
  // The strongest need wins: an animation takes a full frame, repainting asks for a redraw at
  // once, and a repaint time arms the timer. The first two leave the timer stopped.
  if (animating) {
    host->requestFrame();
  } else if (repainting) {
    redraw = true;
    host->requestFrame();
  } else if (repaintAt != Time{}) {
    redraw = true;
    repaintDue = repaintAt;
    // A time already past still gets a delay of 1 ms.
    Duration d = std::max<Duration>(repaintAt - now(), std::chrono::milliseconds(1));
    engineRef* ref = owner.get();
    std::shared_ptr<engineRef> keep = owner;
    ui::host* h = host;
    repaintTimer.arm(d, [keep, h] {
      // The timer only posts: the repaint itself runs on the main thread.
      h->post([keep] {
        std::lock_guard<std::mutex> lock(keep->mu);
        if (keep->rt != nullptr) keep->rt->repaintNow();
      });
    });
    (void)ref;
    return;
  }
  repaintTimer.stop();
}

void engine::repaintNow() {
  // A repaint time that a full frame request cleared is ignored. The slack lets a slightly early
  // timer through: with a due time of 100 ms, 99 passes and 98 does not.
  if (repaintDue == Time{} || now() < repaintDue - std::chrono::milliseconds(1)) return;
  repaintDue = Time{};
  if (host != nullptr) host->requestFrame();
}

// Takes the earliest rebuild time and clears it, so a view that wants further timed rebuilds must
// ask again in each frame.
void engine::armTimer() {
  Time at;
  {
    std::lock_guard<std::mutex> lock(wakeMu);
    at = wakeAt;
    wakeAt = Time{};
  }
  if (at == Time{}) {
    timer.stop();
    return;
  }
  Duration d = std::max<Duration>(at - std::chrono::steady_clock::now(), std::chrono::milliseconds(1));
  ui::host* h = host;
  timer.arm(d, [h] { h->invalidate(); });
}

// ==== Cursor ====

void engine::updateCursor() {
  uint8_t cur = 0;
  if (pressed == nullptr && !hover.empty()) {
    if (state* st = stateOf(hover.front()); st != nullptr && st->webView) {
      // 255 marks a cursor the engine did not set. Once the pointer leaves the web view the
      // comparison below differs, and the host is told again.
      cursor = 255;
      return;
    }
  }
  // An element pressed with a cursor of its own keeps it wherever the pointer goes. The stored
  // value is one higher than the cursor, so that 0 can mean none: a stored 3 sends 2.
  if (pressed != nullptr && pressed->cursor != 0) {
    cur = static_cast<uint8_t>(pressed->cursor - 1);
  } else {
    for (uint64_t id : hover) {
      state* st = stateOf(id);
      if (st == nullptr) continue;
      if (st->cursor != 0) {
        cur = static_cast<uint8_t>(st->cursor - 1);
        break;
      }
      // A pressable element without a cursor ends the search, so cursors further along the hover
      // list do not show through it.
      if ((st->flags & flagPress) != 0) break;
    }
  }
  if (cur != cursor) {
    cursor = cur;
    if (host != nullptr) host->setCursor(cur);
  }
}

// ==== Closing ====

void engine::close() {
  if (inFrame) {
    // The running frame still uses the tree and the states, so exitFrame calls again when it is
    // done.
    closing = true;
    return;
  }
  for (auto& [id, st] : states) releaseAdapter(st.get());
  closed = true;
  closing = false;
  // Holders of these refs may outlive the engine, so they are marked before the list is dropped.
  for (auto& r : refs) {
    r->closed = true;
    r->requested = false;
  }
  refs.clear();
  parts.clear();
  typedInputs.clear();
  notices.clear();
  resetInputs();
  actions.clear();
  arena->rt = nullptr;
  if (pub.ptr()) pub.ptr()->rt = nullptr;
  textInputClosed = true;
  // This has to come before the reset, because it reads the drag.
  if (drag && drag->native && host != nullptr) host->cancelDataDrag();
  drag.reset();
  incoming.reset();
  timer.stop();
  repaintTimer.stop();
  cancelPictures();
}

// ==== Frame statistics ====

std::pair<Duration, bool> frameStatsSetting(std::string_view raw) {
  std::string trimmed(base::strings::TrimSpace(raw));
  std::string v = base::strings::ToLowerASCII(trimmed);
  if (v.empty() || v == "0" || v == "no" || v == "off" || v == "false") return {Duration{0}, false};
  constexpr Duration kDefault = std::chrono::milliseconds(8);
  if (v == "1" || v == "on" || v == "yes" || v == "true") return {kDefault, true};
  // With a threshold of zero every finished frame is logged, as no total is below it.
  if (v == "all") return {Duration{0}, true};
  char* end = nullptr;
  double ms = std::strtod(trimmed.c_str(), &end);
  // The whole text must be a number, so 5ms is refused, and nan and inf fail the range test. The
  // upper bound keeps the product within 64 bits; 2.5 gives 2500000.
  if (end != nullptr && *end == '\0' && end != trimmed.c_str() && ms >= 0 && ms < 1e12) {
    return {Duration{static_cast<int64_t>(ms * 1e6)}, true};
  }
  base::Logf("kivo: KIVO_FRAME_STATS={} is not a number of milliseconds: logging frames over 8 ms", base::strconv::Quote(raw));
  return {kDefault, true};
}

void frameStats::begin(engine& e) {
  // The text system is shared by the process, so end() reports only the difference from this
  // count.
  layouts = e.text != nullptr ? static_cast<int64_t>(e.text->LayoutsMade()) : 0;
  laps = {};
  passes = 0;
  start = last = std::chrono::steady_clock::now();
}

void frameStats::lap(int i) {
  Time t = std::chrono::steady_clock::now();
  // A lap gets the time since the one before it, so the calls must follow the order of the work.
  laps[static_cast<size_t>(i)] += t - last;
  last = t;
}

namespace {

std::string ms(Duration d) { return fmt::format("{:.1f}", std::chrono::duration<double, std::milli>(d).count()); }

}  // namespace

void frameStats::end(engine& e) {
  Duration total = std::chrono::steady_clock::now() - start;
  if (total < threshold) return;
  // The time outside the laps, such as pruning and sending the access tree after the present.
  Duration other = total - laps[0] - laps[1] - laps[2] - laps[3];
  std::string note;
  // Only runFrame sets passes, so 0 marks a frame that was just repainted.
  if (passes == 0)
    note = " (painted again)";
  else if (passes > 1)
    note = fmt::format(" ({} passes)", passes);
  std::string path = e.host != nullptr ? e.host->framePath() : "";
  if (path.empty()) path = "not shown";
  int64_t made = e.text != nullptr ? static_cast<int64_t>(e.text->LayoutsMade()) - layouts : 0;
  base::Logf(
      "kivo: frame {} took {} ms: build {}{}, layout {}, paint {}, present {} ({}), other {}; meanwhile the process "
      "made about {:.0f} allocations, {:.1f} KB, {} text layouts; {}",
      e.frame, ms(total), ms(laps[0]), note, ms(laps[1]), ms(laps[2]), ms(laps[3]), path, ms(other), 0.0, 0.0, made,
      "no GC");
}

}  // namespace kivo::ui
