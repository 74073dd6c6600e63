// The engine's side of text fields: the editor kept in an element's state, the host an editor
// works against while it handles its queued events, and the dispatch of keys, text,
// compositions, edit commands and presses to a focused field. Handlers between frames never
// edit: keys and commands are queued on the editor and handled when the field is built in
// the next pass; committed text and compositions go through the field's input-method client.
#include "kivo/ui/editor_input.h"

#include "base/utf8.h"
#include "kivo/ui/editor.h"
#include "kivo/ui/runtime.h"
#include "kivo/ui/text_input_client.h"

namespace kivo::ui {


editor* editorOf(const state* st) { return st != nullptr ? st->editor.get() : nullptr; }

bool disabledNode(const node* n) {
  for (const node* p = n; p != nullptr; p = p->parent) {
    if ((p->flags & flagDisabled) != 0) return true;
  }
  return n != nullptr && n->st != nullptr && (n->st->flags & flagDisabled) != 0;
}

bool liveNode(const node* n) {
  engine* e = n != nullptr ? n->rt() : nullptr;
  return e != nullptr && n->st != nullptr && !e->closed;
}

void stopDragSelect(state* st) {
  if (editor* ed = editorOf(st)) ed->dragging = false;
}

namespace {

// The element's state as the editor's host.
class fieldHost final : public editHost {
 public:
  fieldHost(engine& e, state* st) : e_(e), st_(st) {}

  std::string readClipboard() override { return e_.host != nullptr ? e_.host->readClipboard() : std::string(); }
  void writeClipboard(const std::string& text) override {
    if (e_.host != nullptr) e_.host->writeClipboard(text);
  }
  void consume() override { e_.consumed = true; }
  void submit(Modifiers mods) override {
    if ((st_->flags & flagDisabled) == 0) e_.noteSubmitted(st_, mods);
  }
  float height() override { return st_->h; }
  bool pointer(float& x, float& y) override {
    if (!st_->pressed || e_.pressed != st_) return false;
    std::tie(x, y) = st_->local(e_.pointerX, e_.pointerY);
    return true;
  }

 private:
  engine& e_;
  state* st_;
};

// A key that produces text is left to the text path: no modifier other than Shift and Alt,
// and an unknown key, Space, punctuation, a digit or a letter.
bool producesText(Modifiers m, Key k) {
  if ((m & (ModCtrl | ModSuper)) != 0) return false;
  return k == KeyNone || k == KeySpace || (k >= KeyMinus && k <= KeyBackquote) || (k >= Key0 && k <= KeyZ);
}

void queueEdit(engine& e, editor& ed, editEvent ev) {
  ed.queue.push_back(std::move(ev));
  e.editsQueued++;
  e.blinkStart = e.now();
  e.requestFrame();
}

}  // namespace

void processField(engine& e, state* st, editor& ed) {
  fieldHost h(e, st);
  ed.process(h);
}

void editorKey(engine& e, state* st, editor& ed, uint16_t key, uint8_t mods) {
  fieldHost h(e, st);
  ed.key(h, key, mods);
}

bool engine::hasEditor(const state* st) const { return editorOf(st) != nullptr; }

void engine::selectAllOnTab(uint64_t id) {
  state* st = stateOf(id);
  editor* ed = editorOf(st);
  if (ed == nullptr || (st->flags & flagEditable) == 0) return;
  queueEdit(*this, *ed, ui::editEvent{editCommand, 0, KeyNone, "selectAll"});
}

bool engine::textHookKey(state* f, Modifiers m, Key k) {
  editor* ed = editorOf(f);
  if (ed == nullptr || (f->flags & flagEditable) == 0 || !ed->onTextKey || producesText(m, k)) return false;
  if (!ed->wants(m, k) && claimedBy(m, k, true)) return false;
  if (ed->client) ed->client->prepare();
  ed = editorOf(f);  // the flush may not replace it, but stay safe
  if (ed == nullptr || !ed->textKey(m, k)) return false;
  blinkStart = now();
  requestFrame();
  return true;
}

bool engine::textEditKey(state* f, Modifiers m, Key k) {
  editor* ed = editorOf(f);
  if (ed == nullptr || (f->flags & (flagEditable | flagSelectable)) == 0 || !ed->wants(m, k)) return false;
  if (textSelectionKey(f, m, k)) {
    requestFrame();
    return true;
  }
  ui::editEvent ev;
  ev.kind = editKey;
  ev.mods = m;
  ev.key = k;
  queueEdit(*this, *ed, ev);
  return true;
}

bool engine::textFieldEdit(state* f, const surfaceEvent& e) {
  editor* ed = editorOf(f);
  if (ed == nullptr && !f->textClient) return false;
  editKind kind = e.Kind == evText ? editText : e.Kind == evComposition ? editCompose : editCommand;
  focusRead = true;
  if (!windowFocused) return true;

  // The element's own handler first.
  if (f->input && ed != nullptr) {
    InputEvent ev;
    ev.Kind = kind == editText ? InputText : kind == editCompose ? InputComposition : InputCommand;
    ev.Text = e.Text;
    ev.Caret = e.Caret;
    ev.Mods = e.Mods;
    if (deliver(f, ev)) {
      blinkStart = now();
      return true;
    }
  }

  // Text and compositions go to the element's input-method client.
  bool writable = ed == nullptr || !ed->readOnly;
  if (kind != editCommand && f->textClient && f->textAdapter && (f->flags & flagDisabled) == 0 && writable) {
    platform::TextRange range{e.From, e.To};
    const platform::TextRange* replace = e.Replace ? &range : nullptr;
    if (kind == editText) {
      f->textAdapter->ReplaceText(replace, e.Text);
    } else {
      size_t runes = base::utf8::RuneCount(e.Text);
      int64_t caret = std::clamp<int64_t>(e.Caret, 0, static_cast<int64_t>(runes));
      int64_t c = countUnits(base::utf8::TruncateRunes(e.Text, static_cast<size_t>(caret)));
      f->textAdapter->SetMarkedText(replace, e.Text, platform::TextRange{c, c});
    }
    return true;
  }

  if (f->input && ed == nullptr) return false;
  if (ed == nullptr) return true;
  bool takes = (f->flags & flagEditable) != 0;
  bool selectable = (f->flags & flagSelectable) != 0;
  if (takes || (kind == editCommand && selectable)) {
    if (kind == editCommand && textSelectionCommand(f, e.Text)) {
      requestFrame();
      return true;
    }
    ui::editEvent ev{kind, e.Mods, KeyNone, e.Text, e.Caret, e.Replace, e.From, e.To};
    ed->queue.push_back(std::move(ev));
    editsQueued++;
    blinkStart = now();
  }
  requestFrame();
  return true;
}

void engine::editorPress(state* target, Modifiers m, int64_t clicks, int64_t button, float x, float y) {
  editor* ed = editorOf(target);
  if (ed == nullptr) return;
  ed->pressMods = m;
  auto [lx, ly] = target->local(x, y);
  ed->press(static_cast<int>(std::min<int64_t>(clicks, 3)), static_cast<int>(button), lx, ly);
}

}  // namespace kivo::ui
