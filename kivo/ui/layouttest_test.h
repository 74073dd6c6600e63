// Trees for layout tests: nodes linked by hand under an engine whose text system uses the
// predictable fake engine (every character advances half the font size, 14 by default, and a
// line is as high as the font size), and a row maker for virtualised lists.
#pragma once

#include <string>

#include "kivo/internal/text/fake_engine_test.h"
#include "kivo/ui/layout.h"
#include "kivo/ui/uitest_test.h"

namespace kivo::ui::testing {

struct layoutFixture : fixture {
  text::System sys{[] { return std::unique_ptr<text::engine>(new text::fakeEngine()); }};

  layoutFixture() {
    e.text = &sys;
    e.c.theme.Font = "";
    e.c.theme.FontSize = 14;
    e.c.w = 800;
    e.c.h = 600;
    e.lay.makeRow = [this](node* list, const anyKey& key, const std::function<void(node*)>& body) {
      node* r = box(list, 0, 0, 0, 0);
      r->key = key;
      r->id = 0x1000000 + std::hash<size_t>()(anyKeyHash()(key)) % 0xFFFFFF;
      r->st = e.lookState(r->id);
      r->st->parent = list->id;
      node* saved = parent;
      parent = r;
      body(r);
      parent = saved;
      return r;
    };
  }

  node* parent = nullptr;  // the current parent of rows' contents

  node* root(float w = 0, float h = 0) { return box(nullptr, 0, 0, w, h); }
  node* child(node* p) { return box(p, 0, 0, 0, 0); }
  node* text(node* p, const std::string& s) {
    node* n = box(p, 0, 0, 0, 0);
    n->kind = kindText;
    n->text = s;
    return n;
  }
};

inline length px(float v) { return length{v, lengthPx}; }
inline length pct(float v) { return length{v, lengthPercent}; }

}  // namespace kivo::ui::testing
