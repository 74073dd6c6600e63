// A long reply builds its blocks only near the view: held step by step to the same reply
// built whole, through scrolling, streaming, edits, sizes, scales, selections and copying.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "kivo/ui/keptfresh_test.h"
#include "kivo/ui/keys.h"
#include "kivo/ui/layout.h"
#include "kivo/ui/list.h"
#include "kivo/ui/markdown/fixture_test.h"
#include "kivo/ui/scroll.h"
#include "testing/golden/golden.h"

namespace kivo::markdown {
namespace {

using namespace testing;

// A reply of many kinds of blocks, long enough to be several views tall: paragraphs short and
// long, headings, lists tight, loose and nested, code blocks short and long, tables, quotes,
// rules, math, HTML, pictures, links and footnotes.
std::string reply(std::mt19937& rng, int blocks) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  static const char* const words[] = {"plain",  "**strong**", "*em*", "`code`",   "[a](/u)", "words", "é",
                                      "\xF0\x9F\x98\x80", "www.e.com", "[^n]", "longerword", "the", "of", "a"};
  auto line = [&](int n) {
    std::string out;
    for (int k = 0; k < n; k++) out += std::string(k > 0 ? " " : "") + words[pick(14)];
    return out;
  };
  std::string text;
  for (int i = 0; i < blocks; i++) {
    switch (pick(14)) {
      case 0: text += std::string(static_cast<size_t>(1 + pick(3)), '#') + " " + line(1 + pick(5)) + "\n"; break;
      case 1: {
        const int n = 20 + pick(40);  // a paragraph taller than a view
        for (int k = 0; k < n; k++) text += line(3 + pick(8)) + "\n";
        break;
      }
      case 2:
      case 3: {
        const bool loose = pick(3) == 0, ordered = pick(2) == 0;
        for (int k = 0, n = 2 + pick(7); k < n; k++) {
          text += (ordered ? std::to_string(k + 1) + ". " : "- ") + line(1 + pick(10)) + "\n";
          if (pick(4) == 0) text += std::string(ordered ? "   " : "  ") + "- " + line(2) + "\n";
          if (loose) text += "\n";
        }
        break;
      }
      case 4: {
        text += pick(2) == 0 ? "```python\n" : "```\n";
        for (int k = 0, n = 1 + pick(pick(4) == 0 ? 90 : 8); k < n; k++) text += "x = " + std::to_string(k) + "  # " + line(2) + "\n";
        text += "```\n";
        break;
      }
      case 5: {
        text += "| a | " + line(1) + " |\n|---|--:|\n";
        for (int k = 0, n = 1 + pick(16); k < n; k++) text += "| " + line(1 + pick(3)) + " | " + std::to_string(k) + " |\n";
        break;
      }
      case 6: text += "> " + line(3 + pick(10)) + "\n>\n> - " + line(2) + "\n"; break;
      case 7: text += "---\n"; break;
      case 8: text += "$$\nx^2 + " + std::to_string(i) + "\n$$\n"; break;
      case 9: text += "<div>\n" + line(3) + "\n</div>\n"; break;
      case 10: text += "![picture " + std::to_string(i) + "](/p" + std::to_string(i) + ".png)\n"; break;
      default: text += line(2 + pick(30)) + "\n"; break;
    }
    text += "\n";
  }
  text += "[^n]: a note with " + line(3) + "\n";
  return text;
}

// One window of the reply: in a list as the chat shows a reply (following its end when `follow`
// is set), or in a plain scroll box, below a strip where the pointer rests, so that no scroll
// bar shows.
struct side {
  std::unique_ptr<window> w;
  ui::ScrollState scroll;
  std::shared_ptr<ui::ListState> list;

  side(bool whole, bool inList, bool follow, float width, float height) {
    w = std::make_unique<window>("", true, width, height);
    auto none = std::make_shared<Reveal>();
    none->Unit = RevealNone;
    w->opts.Reveal = none;
    w->opts.whole = whole;
    if (inList) {
      list = std::make_shared<ui::ListState>();
      list->FollowEnd = follow;
    }
    window* self = w.get();
    w->around = [this, self](const ui::Context& c) {
      // Keyed: the window's first frames showed the view alone in this place.
      c.Key(ui::anyKey("reply"));
      ui::Column(c).Grow(1).FillWidth().Children([&] {
        ui::Box(c).Height(10).FillWidth();
        auto body = [&] {
          if (self->streaming)
            Stream(c, self->source, &self->opts);
          else
            View(c, self->source, &self->opts);
        };
        if (list) {
          ui::List(c, list.get(), 1, [&](int64_t) { body(); }).Grow(1).FillWidth();
        } else {
          ui::Scroll(c).Grow(1).FillWidth().TrackScroll(&scroll).Children(body);
        }
      });
    };
    (void)w->t->Access();  // the tree is made from the next frame on
    w->settle();
  }
};

// Where the pictures of the two windows differ: how many pixels, within which box, by how much
// at most, with a few of them; empty when they are the same. With LAZY_DUMP naming a folder,
// the two pictures are written there.
std::string differ(window& a, window& b) {
  const ui::RGBAImage x = a.t->Image(), y = b.t->Image();
  if (x.Width != y.Width || x.Height != y.Height) return "sizes differ";
  size_t n = 0, x0 = x.Width, y0 = x.Height, x1 = 0, y1 = 0;
  int most = 0;
  std::string samples;
  for (size_t p = 0; p < x.Pix.size() / 4; p++) {
    if (std::memcmp(&x.Pix[p * 4], &y.Pix[p * 4], 4) == 0) continue;
    const size_t px = p % x.Width, py = p / x.Width;
    x0 = std::min(x0, px), y0 = std::min(y0, py), x1 = std::max(x1, px), y1 = std::max(y1, py);
    for (size_t k = 0; k < 4; k++) most = std::max(most, std::abs(x.Pix[p * 4 + k] - y.Pix[p * 4 + k]));
    if (n++ < 3) {
      char buf[80];
      std::snprintf(buf, sizeof buf, "(%zu,%zu: %d %d %d against %d %d %d) ", px, py, x.Pix[p * 4], x.Pix[p * 4 + 1],
                    x.Pix[p * 4 + 2], y.Pix[p * 4], y.Pix[p * 4 + 1], y.Pix[p * 4 + 2]);
      samples += buf;
    }
  }
  if (n == 0) return "";
  if (const char* dir = std::getenv("LAZY_DUMP")) {
    testing_golden::WritePNG(std::string(dir) + "/lazy.png", static_cast<int>(x.Width), static_cast<int>(x.Height), x.Pix);
    testing_golden::WritePNG(std::string(dir) + "/whole.png", static_cast<int>(y.Width), static_cast<int>(y.Height), y.Pix);
  }
  return samples + std::to_string(n) + " pixels in " + std::to_string(x0) + "," + std::to_string(y0) + " to " +
         std::to_string(x1) + "," + std::to_string(y1) + ", by up to " + std::to_string(most);
}

// The state of the view of a subtree: the first in tree order (a footnote's tip, in the overlay
// after the window's content, shows a view of its own).
viewState* viewUnder(ui::node* n) {
  if (n->st != nullptr && n->st->locals)
    for (auto& [key, v] : *n->st->locals)
      if (v.type != nullptr && *v.type == typeid(viewState)) return static_cast<viewState*>(v.v.get());
  for (ui::node* c = n->first; c != nullptr; c = c->next)
    if (viewState* v = viewUnder(c)) return v;
  return nullptr;
}

viewState* viewOf(window& w) { return viewUnder(w.rt().c.root); }

// The texts a window shows (more than a rounding error of which is not clipped away), each
// with its box in the window, in tree order.
void shownTexts(ui::node* n, std::vector<std::pair<std::string, std::array<float, 4>>>& out) {
  for (ui::node* c = n->first; c != nullptr; c = c->next) {
    if (c->kind == ui::kindText && !c->text.empty() && c->st != nullptr && c->st->vw > 0.01f && c->st->vh > 0.01f)
      out.push_back({c->text, {c->x, c->y, c->w, c->h}});
    shownTexts(c, out);
  }
}

// Where the texts the two windows show stand apart by more than a rounding error of their
// positions: empty when they are the same texts within a hundredth of a pixel.
std::string apart(window& a, window& b) {
  std::vector<std::pair<std::string, std::array<float, 4>>> x, y;
  ui::memoSettleAll(a.rt().c.root);
  ui::memoSettleAll(b.rt().c.root);
  shownTexts(a.rt().c.root, x);
  shownTexts(b.rt().c.root, y);
  if (x.size() != y.size()) {
    std::string o = std::to_string(x.size()) + " texts against " + std::to_string(y.size());
    for (auto& t : x) o += "\nL " + t.first.substr(0, 20) + " @" + std::to_string(t.second[1]);
    for (auto& t : y) o += "\nW " + t.first.substr(0, 20) + " @" + std::to_string(t.second[1]);
    return o;
  }
  for (size_t i = 0; i < x.size(); i++) {
    bool close = x[i].first == y[i].first;
    for (size_t k = 0; k < 4; k++) close = close && std::abs(x[i].second[k] - y[i].second[k]) <= 1e-2f;
    if (!close)
      return "text " + std::to_string(i) + " \"" + x[i].first.substr(0, 30) + "\" at " + std::to_string(x[i].second[1]) +
             " against \"" + y[i].first.substr(0, 30) + "\" at " + std::to_string(y[i].second[1]);
  }
  return "";
}

std::vector<std::string> wordsOf(const std::string& s) {
  std::vector<std::string> out;
  std::string w;
  for (char c : s) {
    if (c == ' ' || c == '\n' || c == '\t') {
      if (!w.empty()) out.push_back(std::move(w));
      w.clear();
    } else {
      w += c;
    }
  }
  if (!w.empty()) out.push_back(std::move(w));
  return out;
}

// Whether the words of `text` are read, in order, in the accessibility tree of w's last frame
// (its names and values in tree order; a part of the reply not built reads as its text).
std::string unread(window& w, const std::string& text) {
  std::vector<std::string> said;
  for (const ui::accessNode& n : w.t->Access().Nodes)
    for (std::string& x : wordsOf(n.Label + " " + n.Value)) said.push_back(std::move(x));
  const std::vector<std::string> want = wordsOf(text);
  size_t k = 0;
  for (size_t i = 0; i < said.size() && k < want.size(); i++)
    if (said[i] == want[k]) k++;
  return k == want.size() ? "" : "read up to word " + std::to_string(k) + " of " + std::to_string(want.size()) + ": \"" + want[k] + "\"";
}

// What the keyboard focus is on in w: the text of the focused element and of those inside it.
std::string focusedText(window& w) {
  const uint64_t id = w.rt().focused;
  if (id == 0) return "(nothing)";
  std::string out = "(gone)";
  walk(w.rt().c.root, [&](ui::node* n) {
    if (n->id == id) out = n->innerText();
  });
  return out;
}

// The clipboard forms of a selection of w's view.
std::string copied(window& w, const std::vector<ui::SelectedText>& sel) {
  const transfer::Data d = viewOf(w)->copyData(sel);
  std::string out;
  for (const transfer::Item& it : d.Items())
    for (const auto& f : it.Formats()) {
      base::Result<std::string> bytes = it.Read(f);
      out += std::string(f) + ":\n" + (bytes.Ok() ? *bytes : "?") + "\n";
    }
  return out;
}

// Where two long texts part: empty when they are the same.
std::string parting(const std::string& a, const std::string& b) {
  if (a == b) return "";
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) i++;
  const size_t from = i > 60 ? i - 60 : 0;
  return "at byte " + std::to_string(i) + " of " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
         ":\n" + a.substr(from, 140) + "\n----\n" + b.substr(from, 140);
}

// The element of w's view recorded for (block, line) in the last frame, or 0.
uint64_t recorded(window& w, int block, int line) {
  for (const elemInfo& e : viewOf(w)->elems)
    if (e.block == block && e.line == line) return e.id;
  return 0;
}

// The scope of w's view: the selectable box its texts belong to.
uint64_t scopeOf(window& w) {
  for (const ui::state* st : w.rt().texts)
    if (st->textScope != 0) return st->textScope;
  return 0;
}

TEST(Lazy, DrawsLikeTheReplyBuiltWhole) {
  std::mt19937 rng(5);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  for (int round = 0; round < 8; round++) {
    const std::string text = reply(rng, 30 + pick(60));
    const bool inList = round % 3 != 0, follow = round % 3 == 2;
    const float width = static_cast<float>(300 + pick(300)), height = static_cast<float>(200 + pick(400));
    side lazy(false, inList, follow, width, height), whole(true, inList, follow, width, height);
    // Streamed in part first, then step by step.
    size_t at = text.size() / (1 + static_cast<size_t>(pick(3)));
    auto both = [&](const std::function<void(side&)>& fn) {
      fn(lazy);
      fn(whole);
    };
    both([&](side& s) {
      s.w->source = text.substr(0, at);
      s.w->settle();
    });
    for (int step = 0; step < 40; step++) {
      std::string what;
      switch (pick(10)) {
        case 0:
        case 1:
        case 2: {
          // A wheel step up or down, of less than the scroll box's height (further, nothing the
          // view showed shows, and what the view jumps over is estimated); the pointer then
          // rests off the scroll box.
          const int most = static_cast<int>(height) - 40;
          const float dy = static_cast<float>(pick(2) == 0 ? -(20 + pick(most)) : 20 + pick(most));
          what = "wheel " + std::to_string(dy);
          both([&](side& s) {
            s.w->t->Wheel(width / 2, height / 2, 0, dy);
            s.w->t->Move(width / 2, 2);
          });
          break;
        }
        case 3:
          if (at < text.size()) {
            // More of the reply arrives (an edit before is undone by it, as a new reply would).
            at = std::min(text.size(), at + 1 + static_cast<size_t>(pick(600)));
            const bool end = lazy.list && lazy.list->following;
            const bool edited = !text.starts_with(lazy.w->source);
            what = "append to " + std::to_string(at);
            both([&](side& s) {
              s.w->source = text.substr(0, at);
              s.w->settle();
              if (edited && !end) {
                s.w->t->Wheel(width / 2, height / 2, 0, -1e7f);
                s.w->t->Move(width / 2, 2);
              }
            });
          } else {
            what = "finish";
            both([&](side& s) {
              s.w->streaming = false;
              s.w->settle();
            });
          }
          break;
        case 4: {
          // An earlier part of the text changes: the reply is edited. Its blocks may split or
          // join, and those above the view that were measured as other blocks are estimated;
          // from the top (or, following the end, from the end) it reads as one built whole.
          const size_t p = static_cast<size_t>(pick(static_cast<int>(std::max<size_t>(at, 1))));
          const size_t q = text.find(' ', p);
          const bool end = lazy.list && lazy.list->following;
          what = "edit at " + std::to_string(p);
          both([&](side& s) {
            if (q != std::string::npos && q < s.w->source.size()) s.w->source.insert(q, " edited");
            s.w->settle();
            if (!end) s.w->t->Wheel(width / 2, height / 2, 0, -1e7f);
            s.w->t->Move(width / 2, 2);
          });
          break;
        }
        case 5: {
          const float scale = pick(2) == 0 ? 1.5f : pick(2) == 0 ? 2.0f : 1.0f;
          what = "scale " + std::to_string(scale);
          both([&](side& s) {
            s.w->t->SetScale(scale);
            s.w->settle();
          });
          break;
        }
        case 6: {
          // Another width: the heights measured at the last one no longer hold, and what lies
          // above the view is estimated until it is reached; from the top (or, in a list that
          // follows its end, from the end) the reply reads as one built whole.
          const float wide = static_cast<float>(300 + pick(300));
          const bool end = lazy.list && lazy.list->following;
          what = "width " + std::to_string(wide);
          both([&](side& s) {
            s.w->t->SetSize(wide, height);
            if (!end) s.w->t->Wheel(wide / 2, height / 2, 0, -1e7f);
            s.w->t->Move(wide / 2, 2);
          });
          break;
        }
        case 7: {
          // A selection from one text shown to another, which stays while the view scrolls
          // away from its ends and the blocks between them are not built.
          const recordList& elems = viewOf(*lazy.w)->elems;
          if (elems.empty()) break;
          const elemInfo a = elems[static_cast<size_t>(pick(static_cast<int>(elems.size())))];
          const elemInfo b = elems[static_cast<size_t>(pick(static_cast<int>(elems.size())))];
          what = "select " + std::to_string(a.block) + ":" + std::to_string(a.line) + " to " + std::to_string(b.block) +
                 ":" + std::to_string(b.line);
          const int64_t from = pick(4), to = pick(40);
          both([&](side& s) {
            ui::engine& e = s.w->rt();
            e.selection = ui::textSelection{};
            e.selection.scope = scopeOf(*s.w);
            e.selection.anchor = ui::textPoint{recorded(*s.w, a.block, a.line), from};
            e.selection.caret = ui::textPoint{recorded(*s.w, b.block, b.line), to};
            s.w->settle();
          });
          break;
        }
        case 8: {
          // Tab and Shift+Tab move through the reply's links and buttons in order, built or
          // not; the focus brings its element into view, away from what was measured, and the
          // view then goes back to the top (or the end it follows).
          const bool back = pick(3) == 0, end = lazy.list && lazy.list->following;
          const int presses = 1 + pick(3);
          what = std::to_string(presses) + (back ? " shift+tab" : " tab");
          for (int k = 0; k < presses; k++) {
            both([&](side& s) { s.w->t->Key(back ? ui::ModShift : ui::Modifiers{0}, ui::KeyTab); });
            ASSERT_EQ(focusedText(*lazy.w), focusedText(*whole.w)) << what << ", press " << k;
          }
          both([&](side& s) {
            s.w->t->Wheel(width / 2, height / 2, 0, end ? 1e7f : -1e7f);
            s.w->t->Move(width / 2, 2);
          });
          break;
        }
        default: {
          what = "frame";
          both([&](side& s) { s.w->frame(); });
          break;
        }
      }
      SCOPED_TRACE("round " + std::to_string(round) + " step " + std::to_string(step) + ": " + what);
      // In a list that opened at its end, what lies above the view is estimated and the view's
      // place adds up otherwise than a whole build's: the same to a rounding error, which may
      // round a box's edge to the next device pixel. Elsewhere every pixel is the same.
      if (follow)
        ASSERT_EQ(apart(*lazy.w, *whole.w), "") << differ(*lazy.w, *whole.w);
      else
        ASSERT_EQ(differ(*lazy.w, *whole.w), "");
      // What the selection copies, and what copying everything does.
      const uint64_t ls = lazy.w->rt().selection.scope, ws = whole.w->rt().selection.scope;
      if (ls != 0 && ws != 0) {
        ASSERT_EQ(parting(copied(*lazy.w, lazy.w->rt().selectedTexts(ls)), copied(*whole.w, whole.w->rt().selectedTexts(ws))),
                  "");
      }
      const auto la = ui::testing::wholeSelectionsOf(lazy.w->rt()), wa = ui::testing::wholeSelectionsOf(whole.w->rt());
      ASSERT_EQ(la.size(), wa.size());
      for (size_t k = 0; k < la.size(); k++) ASSERT_EQ(parting(copied(*lazy.w, la[k]), copied(*whole.w, wa[k])), "");
      // A screen reader reads the whole reply, in order, in both.
      if (!wa.empty()) {
        const std::string text = viewOf(*whole.w)->copyText(wa[0]);
        ASSERT_EQ(unread(*whole.w, text), "");
        ASSERT_EQ(unread(*lazy.w, text), "");
      }
    }
  }
}

// A reply that is mostly long code blocks: lines with tabs, lines wider than the view, emoji and
// CJK (which fall back to taller fonts), blank lines and trailing spaces, tokens drawn bold or
// italic (Markdown highlighted as code), fences that close midway and open again; now and then
// with enough short blocks around them that the reply's blocks are built near the view too.
std::string codeReply(std::mt19937& rng) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  static const char* const bits[] = {"int x = 1;", "return", "\t", "\t\t", "// note", "\"s\"", "{", "}", "# head",
                                     "*em*", "**strong**", "x", "\xF0\x9F\x98\x80", "\xE4\xBD\xA0\xE5\xA5\xBD",
                                     "\xC3\xA9", "  ", "def f():"};
  auto codeLine = [&] {
    if (pick(6) == 0) return std::string(pick(3) == 0 ? "   " : "");
    std::string line;
    for (int k = 0, n = 1 + pick(6); k < n; k++) line += std::string(bits[pick(17)]) + (pick(3) == 0 ? "" : " ");
    if (pick(8) == 0) line += std::string(60 + static_cast<size_t>(pick(200)), pick(2) == 0 ? 'w' : ' ') + "end";
    return line;
  };
  static const char* const langs[] = {"", "python", "cpp", "markdown", "nosuch"};
  // Blocks whose chunks are, by far, mostly of plain lines or mostly of others.
  const bool many = pick(3) == 0;
  std::string text = pick(2) == 0 ? "Before the code.\n\n" : "";
  for (int b = 0, n = many ? 20 + pick(10) : 1 + pick(3); b < n; b++) {
    if (many && pick(3) != 0) {
      text += "A paragraph " + std::to_string(b) + " of [a link](/u) and words.\n\n";
      continue;
    }
    text += std::string("```") + langs[pick(5)] + "\n";
    const bool odd = pick(3) == 0;
    for (int k = 0, lines = pick(4) == 0 ? 20 + pick(60) : 260 + pick(500); k < lines; k++)
      text += (odd || pick(25) == 0 ? codeLine() : "  value" + std::to_string(k) + " = f(" + std::to_string(k) + ");") + "\n";
    if (pick(4) != 0) text += "```\n\n";
  }
  return text;
}

// Where the scroll areas of w stand and how large their content is, to the last bit, in tree
// order.
std::string scrolled(window& w) {
  std::string out;
  walk(w.rt().c.root, [&](ui::node* n) {
    if ((n->flags & ui::flagsScroll) != 0 && n->st != nullptr) {
      char buf[120];
      std::snprintf(buf, sizeof buf, "%a, %a of %a, %a\n", n->st->scrollX, n->st->scrollY, n->st->contentW, n->st->contentH);
      out += buf;
    }
  });
  return out;
}

// A long code block in a font whose characters differ in width (a proportional font set as the
// code font) scrolls sideways as far as its widest line, wherever that line is, as in a view
// with every chunk built; so does one in the monospace font.
TEST(Lazy, CodeBlockInAnyFontScrollsAsFarAsBuiltWhole) {
  std::string text = "```\n";
  for (int k = 0; k < 400; k++) text += (k == 350 ? std::string(90, 'W') + "|" : "ii " + std::to_string(k)) + "\n";
  text += "```\n";
  for (const char* font : {"monospace", "DejaVu Sans"}) {
    SCOPED_TRACE(font);
    auto th = std::make_shared<Theme>();
    th->CodeFont = font;
    side lazy(false, false, false, 300, 300), whole(true, false, false, 300, 300);
    for (side* s : {&lazy, &whole}) {
      s->w->opts.Theme = th;
      s->w->source = text;
      s->w->settle();
      // Sideways to the end over the block's top, far from its widest line.
      s->w->t->Wheel(150, 150, 1e6f, 0);
      s->w->settle();
    }
    ASSERT_EQ(scrolled(*lazy.w), scrolled(*whole.w));
    ASSERT_EQ(differ(*lazy.w, *whole.w), "");
  }
}

TEST(Lazy, CodeBlockDrawsLikeEveryChunkBuilt) {
  std::mt19937 rng(11);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  // Themes the view switches between: the default; one that draws comments, strings and
  // keywords bold or italic (a chunk of such lines is no longer plain, and what was plain is
  // told from the token styles); and one of a larger code size.
  std::vector<std::shared_ptr<Theme>> themes(3);
  {
    auto colors = std::make_shared<editor::Theme>(*DefaultTheme(ui::Theme{}).CodeColors);
    colors->Tokens[editor::TokenComment].Italic = true;
    colors->Tokens[editor::TokenString].Bold = true;
    colors->Tokens[editor::TokenKeyword].Bold = colors->Tokens[editor::TokenKeyword].Italic = true;
    themes[1] = std::make_shared<Theme>();
    themes[1]->CodeColors = colors;
    themes[2] = std::make_shared<Theme>();
    themes[2]->CodeSize = 1.1f;
  }
  for (int round = 0; round < 24; round++) {
    const std::string text = codeReply(rng);
    // In a list now and then following its end, as the chat shows a reply that streams.
    const bool inList = round % 2 != 0, follow = round % 4 == 3;
    const float width = static_cast<float>(200 + pick(400)), height = static_cast<float>(200 + pick(400));
    side lazy(false, inList, follow, width, height), whole(true, inList, follow, width, height);
    size_t at = text.size() / (1 + static_cast<size_t>(pick(4)));
    auto both = [&](const std::function<void(side&)>& fn) {
      fn(lazy);
      fn(whole);
    };
    both([&](side& s) {
      s.w->source = text.substr(0, at);
      s.w->settle();
    });
    for (int step = 0; step < 40; step++) {
      std::string what;
      switch (pick(12)) {
        case 0:
        case 1: {
          // Up or down by less than a view, or far away (everything in view then is built anew)
          // where the reply's blocks are all built (what the view jumps over of blocks not built
          // is estimated).
          const int most = static_cast<int>(height) - 40;
          const bool far = viewOf(*lazy.w)->tops.empty() && pick(5) == 0;
          const float dy = far ? (pick(2) == 0 ? -1e7f : static_cast<float>(pick(60000)))
                                        : static_cast<float>(pick(2) == 0 ? -(20 + pick(most)) : 20 + pick(most));
          what = "wheel " + std::to_string(dy);
          both([&](side& s) {
            s.w->t->Wheel(width / 2, height / 2, 0, dy);
            s.w->t->Move(width / 2, 2);
          });
          break;
        }
        case 2: {
          // Sideways, over a code block's scroll area where one is under the pointer, by a
          // step or to an end; the pointer stays there now and then, where the scroll bar shows.
          const float dx = pick(3) == 0 ? (pick(2) == 0 ? -1e6f : 1e6f)
                                        : static_cast<float>(pick(2) == 0 ? -(20 + pick(400)) : 20 + pick(400));
          const float y = static_cast<float>(20 + pick(static_cast<int>(height) - 30));
          const bool stay = pick(3) == 0;
          what = "sideways " + std::to_string(dx) + " at " + std::to_string(y) + (stay ? ", staying" : "");
          both([&](side& s) {
            s.w->t->Wheel(width / 2, y, dx, 0);
            if (!stay) s.w->t->Move(width / 2, 2);
          });
          break;
        }
        case 3:
        case 4:
          if (at < text.size()) {
            // A few bytes, a few lines, or many lines.
            const int kind = pick(3);
            size_t to = at + 1 + static_cast<size_t>(pick(8));
            if (kind > 0)
              for (int k = 0, n = kind == 1 ? 1 + pick(5) : 30 + pick(200); k < n && to < text.size(); k++)
                to = std::min(text.size(), text.find('\n', to) + 1);
            at = std::min(text.size(), to);
            what = "append to " + std::to_string(at);
            both([&](side& s) {
              s.w->source = text.substr(0, at);
              s.w->settle();
            });
          } else {
            what = "finish";
            both([&](side& s) {
              s.w->streaming = false;
              s.w->settle();
            });
          }
          break;
        case 5: {
          const float scale = pick(2) == 0 ? 1.5f : pick(2) == 0 ? 2.0f : 1.0f;
          what = "scale " + std::to_string(scale);
          both([&](side& s) {
            s.w->t->SetScale(scale);
            s.w->settle();
          });
          break;
        }
        case 6: {
          const float wide = static_cast<float>(200 + pick(400));
          what = "width " + std::to_string(wide);
          both([&](side& s) {
            s.w->t->SetSize(wide, height);
            s.w->t->Wheel(wide / 2, height / 2, 0, -1e7f);
            s.w->t->Move(wide / 2, 2);
          });
          break;
        }
        case 7:
        case 8: {
          // A selection between two texts shown, which stays while the view scrolls on.
          const recordList& elems = viewOf(*lazy.w)->elems;
          if (elems.empty()) break;
          const elemInfo a = elems[static_cast<size_t>(pick(static_cast<int>(elems.size())))];
          const elemInfo b = elems[static_cast<size_t>(pick(static_cast<int>(elems.size())))];
          what = "select " + std::to_string(a.block) + ":" + std::to_string(a.line) + " to " + std::to_string(b.block) +
                 ":" + std::to_string(b.line);
          const int64_t from = pick(40), to = pick(400);
          both([&](side& s) {
            ui::engine& e = s.w->rt();
            e.selection = ui::textSelection{};
            e.selection.scope = scopeOf(*s.w);
            e.selection.anchor = ui::textPoint{recorded(*s.w, a.block, a.line), from};
            e.selection.caret = ui::textPoint{recorded(*s.w, b.block, b.line), to};
            s.w->settle();
          });
          break;
        }
        case 9: {
          const int which = pick(3);
          what = "theme " + std::to_string(which);
          both([&](side& s) {
            s.w->opts.Theme = themes[static_cast<size_t>(which)];
            s.w->settle();
          });
          break;
        }
        case 10: {
          // Tokens of two to six bytes, a frame after each, as a model streams them: the block
          // that grows keeps what it worked out of its chunks before the last.
          const int tokens = 1 + pick(12);
          what = std::to_string(tokens) + " tokens";
          for (int k = 0; k < tokens && at < text.size(); k++) {
            at = std::min(text.size(), at + 2 + static_cast<size_t>(pick(5)));
            both([&](side& s) {
              s.w->source = text.substr(0, at);
              s.w->frame();
            });
            if (k + 1 < tokens && !(follow && !viewOf(*lazy.w)->tops.empty()))
              ASSERT_EQ(differ(*lazy.w, *whole.w), "") << what << ", token " << k;
          }
          break;
        }
        default:
          what = "frame";
          both([&](side& s) { s.w->frame(); });
          break;
      }
      SCOPED_TRACE("round " + std::to_string(round) + " step " + std::to_string(step) + ": " + what);
      // A code block scrolls as far sideways as its widest line, built or not, and the reply
      // is as tall as built whole.
      if (viewOf(*lazy.w)->tops.empty()) {
        ASSERT_EQ(scrolled(*lazy.w), scrolled(*whole.w));
      }
      // Following the end of a reply whose blocks are built near the view, what lies above is
      // estimated (see DrawsLikeTheReplyBuiltWhole): the same texts, to a rounding error.
      if (follow && !viewOf(*lazy.w)->tops.empty())
        ASSERT_EQ(apart(*lazy.w, *whole.w), "") << differ(*lazy.w, *whole.w);
      else
        ASSERT_EQ(differ(*lazy.w, *whole.w), "");
      const uint64_t ls = lazy.w->rt().selection.scope, ws = whole.w->rt().selection.scope;
      if (ls != 0 && ws != 0) {
        ASSERT_EQ(parting(copied(*lazy.w, lazy.w->rt().selectedTexts(ls)), copied(*whole.w, whole.w->rt().selectedTexts(ws))),
                  "");
      }
      const auto la = ui::testing::wholeSelectionsOf(lazy.w->rt()), wa = ui::testing::wholeSelectionsOf(whole.w->rt());
      ASSERT_EQ(la.size(), wa.size());
      for (size_t k = 0; k < la.size(); k++) ASSERT_EQ(parting(copied(*lazy.w, la[k]), copied(*whole.w, wa[k])), "");
      if (!wa.empty()) {
        const std::string said = viewOf(*whole.w)->copyText(wa[0]);
        ASSERT_EQ(unread(*whole.w, said), "");
        ASSERT_EQ(unread(*lazy.w, said), "");
      }
    }
  }
}

}  // namespace
}  // namespace kivo::markdown
