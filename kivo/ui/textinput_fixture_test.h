// A tester whose engine lays text out in the editor fixtures' predictable text system: at
// the theme's size of 20 every code point is 10 wide and every line 20 high. Views call
// theme(c) first so that fields use that size.
#pragma once

#include <memory>
#include <string>

#include "kivo/ui/api.h"
#include "kivo/ui/editor.h"
#include "kivo/ui/editor_fixture_test.h"
#include "kivo/ui/editor_input.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/runtime.h"
#include "kivo/ui/text_input_client.h"

namespace kivo::ui::fixture {

inline void theme(const Context& c) {
  Theme t = LightTheme();
  t.FontSize = 20;
  t.Spacing = 4;
  SetTheme(c, t);
}

struct window {
  textSystem ts;
  std::unique_ptr<Tester> t;
  manualClock clock;
  bool ready = false;

  explicit window(std::function<void(const Context&)> view, int w = 400, int h = 300) {
    // Nothing is built before the engine lays text out in the fixture's system.
    t = std::make_unique<Tester>(
        [this, view = std::move(view)](const Context& c) {
          theme(c);
          if (ready) view(c);
        },
        w, h);
    t->rt().text = ts.sys.get();
    ready = true;
    t->rt().clock = [this] { return clock.t; };
    t->settle();
  }

  engine& rt() { return t->rt(); }
  // The state of the element named label.
  state* stateOf(const std::string& label) {
    for (const labelRec& l : rt().labels) {
      if (l.text == label) return rt().stateOf(l.id);
    }
    return nullptr;
  }
  editor& ed(const std::string& label) { return *editorOf(stateOf(label)); }
  // The platform client handed to the host, when a field has the focus.
  platform::TextInputClient* client() {
    return static_cast<platform::TextInputClient*>(t->host().ime.Client.get());
  }
  void focus(const std::string& label) { t->Click(label); }
  void compose(const std::string& text, int64_t caret) {
    surfaceEvent e;
    e.Kind = evComposition;
    e.Text = text;
    e.Caret = caret;
    t->Send(e);
  }
  void command(const std::string& name) {
    surfaceEvent e;
    e.Kind = evEditCommand;
    e.Text = name;
    t->Send(e);
  }
};

}  // namespace kivo::ui::fixture
