// Input dispatch: the one entry point for a window's surface events, the hit chain and hover,
// presses with pointer capture and click counting, releases with velocities, scroll-bar
// presses and drags, wheel scrolling, window focus, the theme's following of the system
// preferences, and the per-element queries that views ask during a build.
#include <algorithm>
#include <cmath>

#include "kivo/ui/editor_input.h"
#include "kivo/ui/runtime.h"
#include "kivo/ui/scroll.h"

namespace kivo::ui {

namespace {

// The bound ScrollState follows the box's offsets.
void syncScrollState(state* st) {
  if (st->track == nullptr) return;
  st->track->X = static_cast<float>(st->scrollX);
  st->track->Y = static_cast<float>(st->scrollY);
}

// Stops the bound state's glide (with onlyWheel, only one the wheel started).
void dropGlide(state* st, bool onlyWheel) {
  // A glide is an animation still moving the offsets; left alive, it would go on after the user
  // has scrolled elsewhere.
  if (st->track == nullptr || !st->track->glide) return;
  if (onlyWheel && !st->track->glide->wheel) return;
  st->track->glide.reset();
}

float barWidth(const Theme& t) { return t.ScrollbarWidth > 0 ? t.ScrollbarWidth : 6; }

}  // namespace

// ==== Dispatch ====

bool engine::event(const surfaceEvent& e) {
  if (e.Kind != evFrame) redraw = false;
  // Memoised subtrees compare the hover, scroll offsets and focus they saw themselves; a move
  // or wheel counts as input only while a press or drag is under way.
  bool moves = e.Kind == evPointerMove || e.Kind == evWheel;
  if (e.Kind != evFrame && e.Kind != evExpose && e.Kind != evShown && (!moves || pressed != nullptr || drag))
    inputSerial++;
  // Pointer events store the modifiers without asking for a frame; key events go through
  // modsChanged, which asks for one when they differ.
  if (e.Kind == evPointerMove || e.Kind == evPointerDown || e.Kind == evPointerUp || e.Kind == evWheel) mods = e.Mods;
  float x = static_cast<float>(e.X), y = static_cast<float>(e.Y);
  bool result = false;
  switch (e.Kind) {
    case evFrame:
      surfaceFrame();
      return false;
    case evExpose:
      requestFrame();
      break;
    case evPointerMove:
      pointerMove(x, y);
      break;
    case evPointerDown:
      // Moving first brings hover and the pointer position up to date, so the press acts on what
      // is under the pointer now.
      pointerMove(x, y);
      pointerDown(e.Button, e.Mods, e.Clicks, x, y);
      break;
    case evPointerUp:
      pointerMove(x, y);
      pointerUp(e.Button, e.Clicks);
      break;
    case evPointerLeave:
      pointerIn = false;
      // A held press keeps the hover chain as it was. The frame lets views see `pointerIn` turn
      // false, which makes Pressed() false.
      if (pressed == nullptr) {
        setHover({});
      } else {
        requestFrame();
      }
      break;
    case evWheel:
      pointerMove(x, y);
      wheel(e.Mods, e.Precise, static_cast<float>(e.DX), static_cast<float>(e.DY));
      break;
    case evKeyDown:
      modsChanged(e.Mods);
      result = keyDown(e.Mods, e.Key, e.PhysicalKey, e.Repeat);
      break;
    case evKeyUp:
      modsChanged(e.Mods);
      keyUp(e.Mods, e.Key, e.PhysicalKey);
      break;
    case evModifiers:
      modsChanged(e.Mods);
      break;
    case evText:
    case evComposition:
    case evEditCommand:
      editEvent(e);
      break;
    case evFocused:
      windowFocused = true;
      blinkStart = now();
      if (focusRead) requestFrame();
      break;
    case evBlurred:
      windowFocused = false;
      modsChanged(0);
      byPosition.clear();
      // Losing window focus ends the press. The element is told of a release, but no click is
      // counted, since the counting happens in pointerUp, which does not run here.
      if (pressed != nullptr) {
        InputEvent up;
        up.Kind = InputPointerUp;
        up.Button = pressButton;
        up.Clicks = 1;
        deliver(pressed, up);
        pressed->pressed = false;
        pressed = nullptr;
        requestFrame();
      }
      if (focusRead) requestFrame();
      break;
    case evAccessOn:
      accessibilityOn();
      break;
    case evAccessAction:
      accessAction(e);
      break;
    case evShown:
      if (held) {
        held = false;
        requestFrame();
      }
      break;
    case evWebViewPress:
      webViewPress(e.Button, x, y);
      break;
    case evFileDragOver:
      result = fileDrag(x, y);
      break;
    case evFileDragLeave:
      fileDrag(-1, -1);
      break;
    case evFileDrop:
      result = fileDrop(e.Files, x, y);
      break;
    case evDataDragOver:
      result = dataDragOver(e.Drag, x, y);
      break;
    case evDataDragLeave:
      clearDataOver();
      break;
    case evDataDrop:
      result = dataDrop(e.Drag, x, y);
      break;
    default:
      return false;
  }
  // Reached after the handled events other than evFrame, since a press or key may have moved the
  // focus to or from a text field.
  updateTextInput();
  return result;
}

void engine::modsChanged(Modifiers m) {
  if (m == mods) return;
  mods = m;
  requestFrame();
}

// ==== Hit chain and hover ====

void engine::hitChain(float x, float y, std::vector<uint64_t>& out) {
  out.clear();
  // The last recorded hit is tried first, and the first one that contains the point decides the
  // whole chain. The chain then follows parents, so ids run from the innermost element outwards.
  // The limit of 4096 ends the walk should parent links form a loop.
  for (size_t i = hits.size(); i-- > 0;) {
    const hitRec& h = hits[i];
    if (!contains(h.st, h.r, x, y)) continue;
    for (uint64_t id = h.st->id; id != 0 && out.size() < 4096;) {
      state* st = stateOf(id);
      if (st == nullptr) break;
      out.push_back(id);
      id = st->parent;
    }
    return;
  }
}

bool engine::setHover(const std::vector<uint64_t>& next) {
  if (next == hover) return false;
  auto tracks = [&](const std::vector<uint64_t>& ids) {
    for (uint64_t id : ids) {
      if (state* st = stateOf(id); st != nullptr && (st->flags & (flagTracksHover | flagTracksPointer)) != 0) return true;
    }
    return false;
  };
  // Both chains are checked, because an element that loses hover needs rebuilding as much as one
  // that gains it. If no element in either asked about hover or the pointer, no frame is spent.
  if (tracks(hover) || tracks(next)) requestFrame();
  hover = next;
  updateCursor();
  return true;
}

// ==== Pointer moves ====

void engine::pointerMove(float x, float y) {
  // A scroll bar drag takes the move whole: it returns before hover, press drags and input
  // handlers are reached.
  if (scrollDrag.st != nullptr) {
    state* st = scrollDrag.st;
    barGeometry g = scrollBars(st->flags, st->rtl, st->x, st->y, st->w, st->h, st->contentW, st->contentH, st->scrollX,
                               st->scrollY, barWidth(theme), st->barInset);
    auto [lx, ly] = st->local(x, y);
    bool horiz = scrollDrag.horizontal;
    // How far the thumb can travel in its track. When nothing is left the offset stays put, which
    // also avoids dividing by zero below.
    float room = horiz ? g.hTrack.W - 4 - g.hThumb.W : g.vTrack.H - 4 - g.vThumb.H;
    if (room > 0) {
      // local() gives a position relative to the box, and adding the box origin matches the
      // coordinates that scrollbarPress stored in `start`.
      float coord = horiz ? lx + st->x : ly + st->y;
      float delta = coord - scrollDrag.start;
      // In a right-to-left box scrollX grows as the thumb moves left.
      if (horiz && st->rtl) delta = -delta;
      // The starting fraction uses the content size at the press, the result the size now, so
      // content that grows during the drag does not make the thumb jump. From offset 100 of a 400
      // range, moving 50 of 200 gives 0.25 + 0.25 = 0.5; if the range is 1000 by now, the offset
      // becomes 500.
      double pressRange = horiz ? scrollDrag.contentW - st->w : scrollDrag.contentH - st->h;
      double range = horiz ? st->contentW - st->w : st->contentH - st->h;
      double offset = 0;
      if (pressRange > 0 && range > 0) {
        double fraction = scrollDrag.from / pressRange + delta / room;
        offset = std::min(std::max(fraction, 0.0), 1.0) * range;
      }
      (horiz ? st->scrollX : st->scrollY) = offset;
      syncScrollState(st);
    }
    pointerX = x;
    pointerY = y;
    requestFrame();
    return;
  }
  float ox = pointerX, oy = pointerY;
  // Movement is added up only if the pointer was already inside, as the previous position is out
  // of date after a leave. vector() turns the window movement into the element's own axes for
  // dragX and dragY.
  if (pressed != nullptr && pointerIn) {
    state* p = pressed;
    auto [dx, dy] = p->vector(x, y, x - ox, y - oy);
    p->dragX += dx;
    p->dragY += dy;
    holdInput(p);
    p->drag.move(now(), dx, dy, x - ox, y - oy);
    constexpr uint32_t kTracks = flagSelectable | flagValueDrag | flagTracksPointer | flagEditable;
    // The hover chain is frozen during a press, and Hovered() tests the other elements by geometry
    // instead. A watching element whose edge the pointer just crossed therefore needs a frame
    // although the chain did not change.
    if ((p->flags & kTracks) == 0) {
      for (uint64_t id : hover) {
        if (id == p->id) continue;
        state* st = stateOf(id);
        if (st == nullptr || (st->flags & flagTracksHover) == 0) continue;
        Rect r{st->x, st->y, st->w, st->h};
        if (contains(st, r, ox, oy) != contains(st, r, x, y)) {
          requestFrame();
          break;
        }
      }
    } else {
      requestFrame();
    }
  }
  bool moved = x != pointerX || y != pointerY;
  pointerX = x;
  pointerY = y;
  pointerIn = true;
  if (moved && pressed != nullptr) dragMove(x, y);
  // Hover is looked up again even if the pointer did not move, because the elements beneath it may
  // have. During a press it is left alone, so the pressed element keeps the pointer.
  if (pressed == nullptr) {
    hitChain(x, y, chain);
    setHover(chain);
  }
  // Presses, releases and wheel turns also come through here; without real movement no move event
  // is sent to handlers.
  if (!moved) return;
  if (pressed != nullptr) {
    InputEvent ev;
    ev.Kind = InputPointerMove;
    ev.Button = pressButton;
    ev.Mods = mods;
    deliver(pressed, ev);
  } else {
    // The innermost enabled element with a handler gets the move, and the search stops there
    // whatever it answers. Button -1 says that none is held.
    for (uint64_t id : hover) {
      state* st = stateOf(id);
      if (st == nullptr || !st->input || (st->flags & flagDisabled) != 0) continue;
      InputEvent ev;
      ev.Kind = InputPointerMove;
      ev.Button = -1;
      ev.Mods = mods;
      deliver(st, ev);
      break;
    }
  }
  for (uint64_t id : hover) {
    if (state* st = stateOf(id); st != nullptr && (st->flags & flagTracksPointer) != 0) {
      requestFrame();
      break;
    }
  }
}

// ==== Scroll bars ====

bool engine::scrollbarPress(const std::vector<uint64_t>& ids, float x, float y) {
  // Ids run from the inside out, so the bar of a nested box wins over that of the box around it.
  for (uint64_t id : ids) {
    state* st = stateOf(id);
    if (st == nullptr || (st->flags & flagsScroll) == 0) continue;
    barGeometry g = scrollBars(st->flags, st->rtl, st->x, st->y, st->w, st->h, st->contentW, st->contentH, st->scrollX,
                               st->scrollY, barWidth(theme), st->barInset);
    auto [lx, ly] = st->local(x, y);
    float px = lx + st->x, py = ly + st->y;
    auto in = [](const Rect& r, float a, float b) { return r.X <= a && a < r.X + r.W && r.Y <= b && b < r.Y + r.H; };
    if (g.showV && in(g.vTrack, px, py)) {
      dropGlide(st, false);
      if (py >= g.vThumb.Y && py < g.vThumb.Y + g.vThumb.H) {
        // Assigning a fresh record clears the other axis's flag. pointerMove works out every later
        // offset from these values rather than from the previous move, so rounding does not add
        // up.
        scrollDrag = scrollDragRec{};
        scrollDrag.st = st;
        scrollDrag.start = py;
        scrollDrag.from = st->scrollY;
        scrollDrag.contentW = st->contentW;
        scrollDrag.contentH = st->contentH;
        scrollDrag.vertical = true;
      } else if (py < g.vThumb.Y) {
        // A press beside the thumb pages by nine tenths of the box and leaves some old content in
        // view: 270 for a height of 300.
        st->scrollY = std::max(0.0, st->scrollY - 0.9 * st->h);
      } else {
        st->scrollY = std::min(st->contentH - st->h, st->scrollY + 0.9 * st->h);
      }
      syncScrollState(st);
      requestFrame();
      return true;
    }
    if (g.showH && in(g.hTrack, px, py)) {
      dropGlide(st, false);
      if (px >= g.hThumb.X && px < g.hThumb.X + g.hThumb.W) {
        scrollDrag = scrollDragRec{};
        scrollDrag.st = st;
        scrollDrag.start = px;
        scrollDrag.from = st->scrollX;
        scrollDrag.contentW = st->contentW;
        scrollDrag.contentH = st->contentH;
        scrollDrag.horizontal = true;
      } else {
        bool before = px < g.hThumb.X;
        // In a right-to-left box the start of the content is on the right, so a press left of the
        // thumb moves towards the end.
        bool towardStart = st->rtl ? !before : before;
        double range = std::max(0.0, st->contentW - st->w);
        double v = st->scrollX + (towardStart ? -0.9 : 0.9) * st->w;
        st->scrollX = std::min(std::max(v, 0.0), range);
      }
      syncScrollState(st);
      requestFrame();
      return true;
    }
  }
  return false;
}

// ==== Presses ====

void engine::recordPress(state* st, float x, float y) {
  st->pressPending = true;
  holdInput(st);
  // The press position is kept in the element's coordinates, while the drag origin stays in window
  // coordinates.
  auto [lx, ly] = st->local(x, y);
  st->pressX = lx;
  st->pressY = ly;
  st->drag = dragTrack{};
  st->drag.ox = x;
  st->drag.oy = y;
  // Samples form a ring of 8: `last` wraps around and `n` stops at 8, so a long drag keeps its
  // newest samples for the release velocities.
  st->drag.last = (st->drag.last + 1) % 8;
  st->drag.samples[static_cast<size_t>(st->drag.last)] = dragSample{now(), 0, 0, 0, 0};
  st->drag.n = std::min(st->drag.n + 1, 8);
}

void engine::pointerDown(int64_t button, Modifiers m, int64_t clicks, float x, float y) {
  hitChain(x, y, chain);
  // `chain` is a shared buffer that each hitChain call refills, so the press works on its own
  // copy.
  std::vector<uint64_t> ids = chain;
  setHover(ids);
  pressDragger = 0;
  downs.push_back(ids.empty() ? 0 : ids.front());
  // Bars come before focus and targets, so pressing one neither moves the focus nor presses the
  // content under it.
  if (button == 0 && scrollbarPress(ids, x, y)) return;

  constexpr uint32_t kPressTarget =
      flagPress | flagFocusable | flagEditable | flagDragsWindow | flagTracksPointer | flagValueDrag | flagSelectable;
  state* target = nullptr;
  state* focusTarget = nullptr;
  for (uint64_t id : ids) {
    state* st = stateOf(id);
    if (st == nullptr) continue;
    // A disabled element still becomes the target, so the press does not fall through to an
    // enabled parent. The focus search below does skip disabled ones.
    if (target == nullptr && (st->flags & kPressTarget) != 0) target = st;
    if (focusTarget == nullptr && (st->flags & (flagFocusable | flagEditable | flagSelectable)) != 0 &&
        (st->flags & flagDisabled) == 0) {
      focusTarget = st;
    }
  }
  if (button == 0) {
    // With nothing focusable under the pointer this is 0, so a press on empty space clears the
    // focus. Focus gained by a press shows no ring.
    uint64_t to = focusTarget != nullptr ? focusTarget->id : 0;
    if (to != focused) {
      setFocus(to);
      focusVisible = false;
    }
  }
  for (uint64_t id : ids) {
    state* st = stateOf(id);
    if (st == nullptr || !st->input || (st->flags & flagDisabled) != 0) continue;
    InputEvent ev;
    ev.Kind = InputPointerDown;
    ev.Button = button;
    ev.Mods = m;
    ev.Clicks = std::max<int64_t>(clicks, 1);
    // A handler that accepts the press owns it: click counting, text selection and menus below are
    // skipped. Only the innermost enabled handler is asked; if it declines, the ordinary press
    // goes on.
    if (deliver(st, ev)) {
      pressed = st;
      pressButton = button;
      st->pressed = true;
      recordPress(st, x, y);
      return;
    }
    break;
  }
  requestFrame();
  if (button == 1) menuPress(ids, x, y);
  if (target == nullptr) return;

  Time t = std::chrono::steady_clock::now();
  int64_t count = 1;
  // A press continues the count when it lands on the same element within 500 ms and less than 5
  // away on both axes. A third quick press gives 3; one 6 to the side starts again at 1.
  if (lastPress.id == target->id && t - lastPress.at < std::chrono::milliseconds(500) &&
      std::abs(x - lastPress.x) < 5 && std::abs(y - lastPress.y) < 5) {
    count = lastPress.clicks + 1;
  }
  lastPress = lastPressRec{t, x, y, target->id, count};
  constexpr uint32_t kOther = flagPress | flagFocusable | flagEditable | flagTracksPointer | flagValueDrag | flagSelectable;
  // An element drags the window only if it has no other use for a press. Returning here leaves
  // `pressed` unset, so the release that follows counts no click.
  if (button == 0 && (target->flags & flagDragsWindow) != 0 && (target->flags & kOther) == 0) {
    if (count == 2)
      host->titleBarDoubleClicked();
    else
      host->startDrag();
    return;
  }
  pressed = target;
  pressButton = button;
  target->pressed = true;
  target->pressMods = m;
  recordPress(target, x, y);
  if (button == 0 && pressTextSelection(target, m, count, x, y)) return;
  if (button == 0) pressDragger = dragAncestor(ids, target);
  editorPress(target, m, count, button, x, y);
  // Exactly 2, so a triple click does not count as a second double click.
  if (count == 2 && button == 0) {
    target->doubleClicks++;
    holdInput(target);
  }
  if (button == 0 && (target->flags & flagOpensMenu) != 0 && (target->flags & flagDisabled) == 0) openMenuButton(target);
}

void engine::pointerUp(int64_t button, int64_t clicks) {
  if (scrollDrag.st != nullptr) {
    scrollDrag.st = nullptr;
    requestFrame();
    return;
  }
  if (pressed != nullptr && pressed->input) {
    InputEvent ev;
    ev.Kind = InputPointerUp;
    ev.Button = button;
    ev.Mods = mods;
    ev.Clicks = std::max<int64_t>(clicks, 1);
    deliver(pressed, ev);
  }
  if (button == 1) menuRelease();
  // Dropping returns before the click counting below, so the element a drag started from is not
  // clicked as well.
  if (pressed != nullptr && button == pressButton && button == 0 && dragEnd()) {
    // A drag ended: the press is released without a click.
    pressed->pressed = false;
    pressed = nullptr;
    if (pointerIn) {
      hitChain(pointerX, pointerY, chain);
      setHover(chain);
    }
    requestFrame();
    return;
  }
  // Releasing another button leaves the press running: a right release during a left press changes
  // nothing here.
  if (pressed == nullptr || button != pressButton) return;
  state* st = pressed;
  if (selection.dragging) {
    moveTextSelection(pointerX, pointerY);
    selection.dragging = false;
  }
  pressed = nullptr;
  st->pressed = false;
  stopDragSelect(st);
  st->released = st->drag.n > 1;
  holdInput(st);  // also for the clicks below
  auto v = st->drag.velocities(now());
  st->releaseVX = v[0];
  st->releaseVY = v[1];
  st->releaseWX = v[2];
  st->releaseWY = v[3];
  // A click needs the release over the pressed element, so moving off before letting go cancels
  // it.
  if (pointerIn && contains(st, Rect{st->x, st->y, st->w, st->h}, pointerX, pointerY) &&
      (st->flags & flagDisabled) == 0) {
    if (button == 0) {
      // The drag must have been recorded in this frame or the one before: in frame 10 a record
      // from 9 counts, one from 8 does not. A press that moved only a little still clicks.
      bool dragged = st->dragRec != nullptr && st->dragRec->frame + 1 >= frame && st->drag.far;
      if (!dragged) {
        st->clicks++;
        st->clickMods = st->pressMods;
      }
    } else if (button == 1) {
      st->rightClicks++;
    }
  }
  if (pointerIn) {
    // Hover stood still during the press, so it is looked up again for whatever the pointer is
    // over now.
    hitChain(pointerX, pointerY, chain);
    setHover(chain);
  } else {
    setHover({});
  }
  requestFrame();
}

// ==== Wheel ====

bool engine::scrollBy(state* st, float dx, float dy) {
  // Right-to-left boxes measure scrollX from the right, so a rightward movement lowers it.
  if (st->rtl) dx = -dx;
  double ny = st->scrollY, nx = st->scrollX;
  if (dy != 0 && (st->flags & flagScrollY) != 0) {
    double hi = std::max(0.0, st->contentH - st->h);
    ny = std::min(std::max(st->scrollY + dy, 0.0), hi);
  }
  if (dx != 0 && (st->flags & flagScrollX) != 0) {
    double hi = std::max(0.0, st->contentW - st->w);
    nx = std::min(std::max(st->scrollX + dx, 0.0), hi);
  }
  // False tells wheel() that this box had no room left, and the turn passes to the next box
  // outwards.
  if (nx == st->scrollX && ny == st->scrollY) return false;
  dropGlide(st, false);
  st->scrollX = nx;
  st->scrollY = ny;
  syncScrollState(st);
  return true;
}

void engine::wheel(Modifiers m, bool precise, float dx, float dy) {
  hitChain(pointerX, pointerY, chain);
  std::vector<uint64_t> ids = chain;
  for (uint64_t id : ids) {
    state* st = stateOf(id);
    if (st == nullptr || !st->input || (st->flags & flagDisabled) != 0) continue;
    InputEvent ev;
    ev.Kind = InputWheel;
    ev.Mods = m;
    ev.Precise = precise;
    ev.DX = dx;
    ev.DY = dy;
    // The handler sees the deltas as they came, before Shift swaps them. If it declines, the turn
    // scrolls as usual.
    if (deliver(st, ev)) return;
    break;
  }
  bool swapped = false;
  // Shift turns a vertical wheel sideways, unless the event already carries horizontal movement.
  if ((m & ModShift) != 0 && dx == 0) {
    dx = dy;
    dy = 0;
    swapped = true;
  }
  for (uint64_t id : ids) {
    state* st = stateOf(id);
    if (st == nullptr) continue;
    auto [sx, sy] = st->vector(pointerX, pointerY, dx, dy);
    // scrollBy flips dx again for right-to-left boxes, so the two cancel out: Shift with dy 100
    // raises scrollX by 100, towards the end of the content, in both directions of text.
    if (swapped && st->rtl) sx = -sx;
    bool animated = !precise && !prefs.ReduceMotion && !instant() && st->track != nullptr &&
                    st->track->wheelAnimation != nullptr && wheelHook() != nullptr;
    // The hook may decline, in which case the offset is changed at once below.
    if (animated && wheelHook()(st, sx, sy)) {
      requestFrame();
      return;
    }
    // Only a glide the wheel started is stopped at this point. Any other survives unless scrollBy
    // really changes the offset, which drops it.
    dropGlide(st, true);
    if (scrollBy(st, sx, sy)) {
      requestFrame();
      return;
    }
  }
}

// ==== Web views ====

void engine::webViewPress(int64_t button, float x, float y) {
  hitChain(x, y, chain);
  pointerX = x;
  pointerY = y;
  pointerIn = true;
  setHover(chain);
  downs.push_back(chain.empty() ? 0 : chain.front());
  // The press belongs to the web view, so no element stays focused. The old id is noted before it
  // is overwritten.
  if (button == 0 && focused != 0) {
    textsTouched.push_back(focused);
    focused = 0;
    focusVisible = false;
  }
  requestFrame();
}

void engine::webViewTabOut(const std::shared_ptr<void>& v, bool backward) {
  for (uint64_t id : focusOrder) {
    state* st = stateOf(id);
    if (st != nullptr && st->webView == v) {
      // The web view's element becomes the focus first, so that moveFocus steps on from its place
      // in the order.
      focused = id;
      moveFocus(backward);
      break;
    }
  }
  requestFrame();
}

// ==== Preferences and theme ====

const Preferences& engine::preferences() {
  if (!prefsKnown) defaultTheme();
  return prefs;
}

// Changes the theme in place. Border mixing and font scaling build on the current values, so
// applying it twice to one theme would add up; start from a fresh one.
void follow(Theme& t, const Preferences& p) {
  auto scaled = [](uint8_t a, double f) {
    // The factor is clamped, so a high one cannot wrap the byte: alpha 100 at 1.6 gives 160, alpha
    // 200 gives 255.
    double v = std::min(std::max(a / 255.0 * f, 0.0), 1.0);
    return static_cast<uint8_t>(v * 255 + 0.5);
  };
  auto withAlpha = [](Color c, uint8_t a) {
    c.A = a;
    return c;
  };
  const Color white{255, 255, 255, 255}, black{0, 0, 0, 255};
  // An accent with alpha 0 counts as none, and the theme keeps its own colours.
  if (p.Accent.A != 0) {
    Color a = p.Accent;
    a.A = 255;
    t.Accent = a;
    if (t.Dark) {
      t.AccentHover = a.Mix(white, 0.2f);
      t.AccentPressed = a.Mix(black, 0.15f);
      t.Selection = withAlpha(a, 102);
      Color f = a.Mix(white, 0.2f);
      t.Focus = withAlpha(f, scaled(f.A, 0.6));
    } else {
      t.AccentHover = a.Mix(black, 0.12f);
      t.AccentPressed = a.Mix(black, 0.25f);
      t.Selection = withAlpha(a, 64);
      t.Focus = withAlpha(a, 140);
    }
    // Green weighs most in perceived brightness. Yellow (255, 255, 0) comes to 237 and gets dark
    // text, pure blue comes to 18 and gets white.
    int lum = static_cast<int>(0.2126 * p.Accent.R + 0.7152 * p.Accent.G + 0.0722 * p.Accent.B + 0.5);
    t.AccentText = lum >= 166 ? Color{24, 24, 27, 255} : white;
  }
  // Runs after the accent block, so the opaque focus colour replaces the translucent one set
  // there.
  if (p.HighContrast) {
    t.Border = t.Border.Mix(t.Text, 0.45f);
    t.TextMuted = t.TextMuted.Mix(t.Text, 0.4f);
    t.Focus.A = 255;
    t.Scrollbar.A = scaled(t.Scrollbar.A, 1.6);
  }
  if (p.TextScale > 0 && p.TextScale != 1) t.FontSize = static_cast<float>(t.FontSize * p.TextScale);
}

// ==== Queries ====

namespace {

engine* queryEngine(const node* n) {
  engine* e = n->rt();
  if (e == nullptr || e->closed || n->st == nullptr) return nullptr;
  return e;
}

}  // namespace

bool node::Clicked() {
  // Asking is what makes the element a press target in pointerDown, so the flag is set before any
  // early return, even when there is nothing to report yet.
  flags |= flagPress;
  engine* e = queryEngine(this);
  if (e == nullptr || disabledUp(this) || (st->flags & flagDisabled) != 0) return false;
  if (st->clicks == 0) return false;
  // Tells the engine that a view used the input. The count is not cleared here, so asking again in
  // the same build gives the same answer.
  e->consumed = true;
  return true;
}

bool node::DoubleClicked() {
  flags |= flagPress;
  engine* e = queryEngine(this);
  if (e == nullptr || disabledUp(this) || (st->flags & flagDisabled) != 0 || st->doubleClicks == 0) return false;
  e->consumed = true;
  return true;
}

bool node::RightClicked() {
  flags |= flagPress;
  engine* e = queryEngine(this);
  if (e == nullptr || disabledUp(this) || (st->flags & flagDisabled) != 0 || st->rightClicks == 0) return false;
  e->consumed = true;
  return true;
}

bool node::Hovered() {
  flags |= flagTracksHover;
  engine* e = queryEngine(this);
  if (e == nullptr || disabledUp(this)) return false;
  if (std::find(e->hover.begin(), e->hover.end(), id) == e->hover.end()) return false;
  // The pressed element stays hovered while it holds the pointer. For the others the frozen chain
  // may be out of date, so the pointer is tested against their box.
  if (e->pressed == nullptr || e->pressed == st) return true;
  return e->pointerIn && e->contains(st, Rect{st->x, st->y, st->w, st->h}, e->pointerX, e->pointerY);
}

bool node::Pressed() {
  flags |= flagPress | flagTracksHover;
  engine* e = queryEngine(this);
  if (e == nullptr || e->pressed != st || disabledUp(this)) return false;
  if (st->pressPending) e->consumed = true;
  return e->pointerIn && e->contains(st, Rect{st->x, st->y, st->w, st->h}, e->pointerX, e->pointerY);
}

std::tuple<bool, float, float> node::PointerPosition() {
  flags |= flagTracksPointer;
  engine* e = queryEngine(this);
  if (e == nullptr) return {false, 0, 0};
  // The position is in the element's own coordinates and is returned even when the pointer is
  // outside; the first value tells the two apart.
  auto [lx, ly] = st->local(e->pointerX, e->pointerY);
  bool in = e->pointerIn && e->contains(st, Rect{st->x, st->y, st->w, st->h}, e->pointerX, e->pointerY);
  return {in, lx, ly};
}

bool node::Changed() {
  engine* e = queryEngine(this);
  if (e == nullptr) return false;
  // Must come before `changed` is read, so that the answer includes input settled by this call.
  e->finalizeInputs(false);
  if (!st->changed) return false;
  e->consumed = true;
  return true;
}

}  // namespace kivo::ui
