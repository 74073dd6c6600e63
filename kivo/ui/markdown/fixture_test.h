// Shared helpers of the view's tests: a tester whose clock the test drives, the view state of
// the last frame, and a compact outline of the element tree.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kivo/ui/headless.h"
#include "kivo/ui/markdown/state.h"
#include "kivo/ui/runtime.h"

namespace kivo::markdown::testing {

using namespace std::chrono_literals;

// A window showing one Markdown view of `source`, built with View or Stream, whose frame clock
// only moves when the test moves it.
struct window {
  std::string source;
  bool streaming = false;
  Options opts;
  bool useOpts = true;
  ui::Time now = ui::Time{} + 1000s;
  std::function<void(const ui::Context&)> around;  // builds the view itself when set
  std::unique_ptr<ui::Tester> t;
  bool ready = false;  // the tester's first frames run before its clock is ours

  explicit window(std::string src = "", bool stream = false, float width = 400, float height = 600)
      : source(std::move(src)), streaming(stream) {
    t = std::make_unique<ui::Tester>(
        [this](const ui::Context& c) {
          if (ready) build(c);
        },
        static_cast<int>(width), static_cast<int>(height));
    t->rt().clock = [this] { return now; };
    ready = true;
    t->settle();
  }

  void build(const ui::Context& c) {
    if (around) {
      around(c);
      return;
    }
    Options* o = useOpts ? &opts : nullptr;
    if (streaming)
      Stream(c, source, o);
    else
      View(c, source, o);
  }

  // One frame after the clock moved by d.
  void frame(ui::Duration d = 16ms) {
    now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
    t->Frame();
  }
  void settle() { t->settle(); }

  ui::engine& rt() { return t->rt(); }
  ui::headless& host() { return t->host(); }

  // The state of the (first) Markdown view of the last frame.
  viewState* state() {
    for (auto& [id, st] : rt().states) {
      if (!st->locals) continue;
      for (auto& [key, v] : *st->locals)
        if (v.type != nullptr && *v.type == typeid(viewState)) return static_cast<viewState*>(v.v.get());
    }
    return nullptr;
  }

  // The root element of the view: the first child of the window's root.
  ui::node* root() {
    ui::node* r = rt().c.root;
    return r != nullptr ? r->first : nullptr;
  }
};

// An outline of the subtree: one line per element, indented by depth: its kind ("box", "row",
// "text", "image", "icon"), then role=, level=, checked=, label= when set, and the quoted text
// of text elements (their own text when they hold inline children). The memoised element that
// holds each top-level block and the spliced box around a cell's text (memoised or not) are
// left out: they draw nothing of their own.
inline void outline(const ui::node* n, int depth, std::string& out) {
  if (n->memo != nullptr || n->spliced) {
    for (const ui::node* c = n->first; c != nullptr; c = c->next) outline(c, depth, out);
    return;
  }
  out.append(static_cast<size_t>(depth) * 2, ' ');
  switch (n->kind) {
    case ui::kindText:
      out += "text";
      break;
    case ui::kindImage:
      out += "image";
      break;
    case ui::kindIcon:
      out += "icon";
      break;
    default:
      out += n->row ? "row" : "box";
  }
  if (n->role != 0) out += " role=" + std::to_string(n->role);
  if (n->level != 0) out += " level=" + std::to_string(n->level);
  if (n->checked != 0) out += " checked=" + std::to_string(n->checked);
  if (!n->label.empty()) out += " label=\"" + n->label + "\"";
  if (n->kind == ui::kindText) out += " \"" + (n->paragraph ? n->ownText : n->text) + "\"";
  out += '\n';
  for (const ui::node* c = n->first; c != nullptr; c = c->next) outline(c, depth + 1, out);
}

inline std::string outline(const ui::node* n) {
  std::string out;
  if (n == nullptr) return out;
  for (const ui::node* c = n->first; c != nullptr; c = c->next) outline(c, 0, out);
  return out;
}

// Every node of the subtree, depth first.
inline void walk(ui::node* n, const std::function<void(ui::node*)>& fn) {
  if (n == nullptr) return;
  fn(n);
  for (ui::node* c = n->first; c != nullptr; c = c->next) walk(c, fn);
}

// The first node for which pred holds, or none.
inline ui::node* find(ui::node* n, const std::function<bool(ui::node*)>& pred) {
  ui::node* found = nullptr;
  walk(n, [&](ui::node* x) {
    if (found == nullptr && pred(x)) found = x;
  });
  return found;
}

inline ui::node* findText(ui::node* n, const std::string& text) {
  return find(n, [&](ui::node* x) { return x->kind == ui::kindText && (x->paragraph ? x->ownText : x->text) == text; });
}

inline ui::node* findRole(ui::node* n, uint8_t role) {
  return find(n, [&](ui::node* x) { return x->role == role; });
}

}  // namespace kivo::markdown::testing
