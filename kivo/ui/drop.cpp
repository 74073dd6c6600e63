// Drops from outside the window: data drags over the window and their drops, file drags and
// file drops, and the list of formats the window registers with the platform.
#include "kivo/ui/drop.h"

#include <algorithm>

#include "kivo/internal/platform/surface.h"
#include "kivo/ui/runtime.h"

namespace kivo::ui {

namespace {

bool has(const std::vector<transfer::Format>& list, std::string_view f) {
  return std::find(list.begin(), list.end(), f) != list.end();
}

}  // namespace

// Goes through the ids under the point in hitChain's order and returns the first enabled element
// that can take the drag, leaving the chosen operation and matching formats in ev. With no such
// element both end up empty.
state* engine::dataTargetAt(platform::DataDragEvent& ev, float x, float y) {
  ev.Operation = 0;
  ev.Formats.clear();
  std::vector<uint64_t> ids;
  hitChain(x, y, ids);
  const transfer::Offer& offer = ev.Offer;
  for (uint64_t id : ids) {
    state* st = stateOf(id);
    if (st == nullptr || (st->flags & flagDisabled) != 0) continue;
    // A local value is tried before the formats and is taken as a copy only; when the offer lacks
    // Copy, the same element can still match by format below.
    if (st->accepts && ev.Local.has_value() && st->accepts(ev.Local)) {
      if ((offer.Operations & transfer::Copy) != 0) {
        ev.Operation = transfer::Copy;
        return st;
      }
    }
    if (!st->dataTarget) continue;
    for (const transfer::Format& f : st->dataTarget->Formats) {
      // The session format never counts as a match, so an element that lists nothing else takes no
      // data.
      if (f == transfer::kDragSession) continue;
      if (has(offer.Formats, f) && !has(ev.Formats, f)) ev.Formats.push_back(f);
    }
    transfer::Operation allowed = transfer::Allowed(st->dataTarget->Operations) & offer.Operations;
    transfer::Operation op = 0;
    // The suggestion wins when it is exactly Copy or Move and both sides allow it; otherwise Copy
    // goes before Move. With Move suggested and only Copy allowed, op becomes Copy.
    if ((offer.Suggested == transfer::Copy || offer.Suggested == transfer::Move) && (allowed & offer.Suggested) != 0)
      op = offer.Suggested;
    else if ((allowed & transfer::Copy) != 0)
      op = transfer::Copy;
    else if ((allowed & transfer::Move) != 0)
      op = transfer::Move;
    if (!ev.Formats.empty() && op != 0) {
      ev.Operation = op;
      return st;
    }
    // Formats gathered for an element that was passed over must not reach the next one's list.
    ev.Formats.clear();
  }
  ev.Operation = 0;
  return nullptr;
}

bool engine::dataDragOver(platform::DataDragEvent* ev, float x, float y) {
  if (ev == nullptr) return false;
  state* t = dataTargetAt(*ev, x, y);
  // Copied after dataTargetAt has run, so the kept event carries the operation and formats just
  // chosen.
  incoming = std::make_shared<platform::DataDragEvent>(*ev);
  dataOver = t != nullptr ? t->id : 0;
  pointerX = x;
  pointerY = y;
  requestFrame();
  return t != nullptr;
}

void engine::clearDataOver() {
  if (!incoming) return;
  incoming.reset();
  dataOver = 0;
  if (!closed) requestFrame();
}

bool engine::dataDrop(platform::DataDragEvent* ev, float x, float y) {
  clearDataOver();
  if (ev == nullptr) return false;
  // The target is looked up again at the drop point, since clearDataOver has just reset dataOver;
  // this also refills the formats that Materialize is asked for.
  state* t = dataTargetAt(*ev, x, y);
  if (t == nullptr) return false;
  holdInput(t);
  if (t->accepts && ev->Local.has_value() && t->accepts(ev->Local)) {
    t->droppedValue = ev->Local;
    t->hasDropped = true;
    t->dropX = x;
    t->dropY = y;
  } else {
    base::Result<transfer::Data> data = ev->Data.Materialize(ev->Formats);
    if (!data.Ok()) {
      // Data that cannot be read leaves operation 0 in the event, so the drop does not report a
      // copy or move.
      ev->Operation = 0;
      return false;
    }
    t->dataDropped = transfer::Drop{std::move(data).Value(), ev->Operation};
  }
  requestFrame();
  return true;
}

void engine::syncDropFormats() {
  dropScratch.assign(std::begin(kDropBaseFormats), std::end(kDropBaseFormats));
  // Ids whose state or drop options are gone leave the list first; the loop below relies on this
  // when it uses st without a null check.
  std::erase_if(dataTargets, [&](uint64_t id) {
    const state* st = stateOf(id);
    return st == nullptr || !st->dataTarget;
  });
  for (uint64_t id : dataTargets) {
    const state* st = stateOf(id);
    if ((st->flags & flagDisabled) != 0 || !stateSeen(st)) continue;
    for (const transfer::Format& f : st->dataTarget->Formats)
      if (!has(dropScratch, f)) dropScratch.push_back(f);
  }
  // Sorted so that the comparison sees a change of the set only: elements registering in another
  // order do not make the host register again.
  std::sort(dropScratch.begin(), dropScratch.end());
  if (dropScratch == dropFormats) return;
  std::swap(dropScratch, dropFormats);
  if (host != nullptr) host->setDropFormats(dropFormats);
}

state* engine::dropTarget(float x, float y) {
  std::vector<uint64_t> ids;
  hitChain(x, y, ids);
  for (uint64_t id : ids) {
    state* st = stateOf(id);
    if (st != nullptr && (st->flags & flagDropFiles) != 0 && (st->flags & flagDisabled) == 0) return st;
  }
  return nullptr;
}

bool engine::fileDrag(float x, float y) {
  // A negative coordinate stands for no position; fileDrop passes -1, -1 to clear dropOver.
  state* t = x < 0 || y < 0 ? nullptr : dropTarget(x, y);
  uint64_t id = t != nullptr ? t->id : 0;
  if (id != dropOver) {
    dropOver = id;
    requestFrame();
  }
  return t != nullptr;
}

bool engine::fileDrop(const std::vector<std::string>& paths, float x, float y) {
  fileDrag(-1, -1);
  state* t = dropTarget(x, y);
  if (t == nullptr || paths.empty()) return false;
  t->dropped.insert(t->dropped.end(), paths.begin(), paths.end());
  holdInput(t);
  requestFrame();
  return true;
}

std::vector<std::string> node::DroppedFiles() {
  // Set even when there is no state yet: asking for files is what marks the element as taking
  // them.
  flags |= flagDropFiles;
  if (st == nullptr) return {};
  if (!st->dropped.empty())
    if (engine* e = rt()) e->consumed = true;
  return st->dropped;
}

std::vector<std::string> Element::DroppedFiles() const {
  node* n = resolve();
  return n != nullptr ? n->DroppedFiles() : std::vector<std::string>();
}

std::tuple<transfer::Data, transfer::Operation, bool> Element::DropData(const std::vector<transfer::Format>& formats,
                                                                        transfer::Operation operations) const {
  node* n = resolve();
  if (n == nullptr || n->st == nullptr) return {transfer::Data(), 0, false};
  engine* e = n->rt();
  // An id is added once however often the element asks; syncDropFormats collects its formats from
  // this list.
  if (e != nullptr && std::find(e->dataTargets.begin(), e->dataTargets.end(), n->st->id) == e->dataTargets.end())
    e->dataTargets.push_back(n->st->id);
  n->st->dataTarget = transfer::DropOptions{formats, operations};
  if (!n->st->dataDropped) return {transfer::Data(), 0, false};
  if (e != nullptr) e->consumed = true;
  return {n->st->dataDropped->Data, n->st->dataDropped->Operation, true};
}

}  // namespace kivo::ui
