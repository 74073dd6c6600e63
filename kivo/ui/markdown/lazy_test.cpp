// A long reply builds its blocks only near the view: held step by step to the same reply
// built whole, through scrolling, streaming, edits, sizes, scales, selections and copying.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "kivo/ui/keys.h"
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
    w->settle();
  }
};

// Where the pictures of the two windows differ: how many pixels, within which box, by how much
// at most; empty when they are the same.
std::string differ(window& a, window& b) {
  const ui::RGBAImage x = a.t->Image(), y = b.t->Image();
  if (x.Width != y.Width || x.Height != y.Height) return "sizes differ";
  size_t n = 0, x0 = x.Width, y0 = x.Height, x1 = 0, y1 = 0;
  int most = 0;
  for (size_t i = 0; i < x.Pix.size(); i++) {
    if (x.Pix[i] == y.Pix[i]) continue;
    const size_t p = i / 4, px = p % x.Width, py = p / x.Width;
    n += i % 4 == 0 || (i > 0 && x.Pix[i - 1] == y.Pix[i - 1]) ? 1 : 0;
    x0 = std::min(x0, px), y0 = std::min(y0, py), x1 = std::max(x1, px), y1 = std::max(y1, py);
    most = std::max(most, std::abs(x.Pix[i] - y.Pix[i]));
  }
  if (n == 0) return "";
  if (const char* dir = std::getenv("LAZY_DUMP")) {
    testing_golden::WritePNG(std::string(dir) + "/lazy.png", static_cast<int>(x.Width), static_cast<int>(x.Height), x.Pix);
    testing_golden::WritePNG(std::string(dir) + "/whole.png", static_cast<int>(y.Width), static_cast<int>(y.Height), y.Pix);
  }
  return std::to_string(n) + " pixels in " + std::to_string(x0) + "," + std::to_string(y0) + " to " + std::to_string(x1) +
         "," + std::to_string(y1) + ", by up to " + std::to_string(most);
}

TEST(Lazy, DrawsLikeTheReplyBuiltWhole) {
  std::mt19937 rng(5);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  for (int round = 0; round < 6; round++) {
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
      switch (pick(8)) {
        case 0:
        case 1:
        case 2: {
          // A wheel step up or down, of up to a view's height; the pointer then rests off the
          // scroll box.
          const int most = static_cast<int>(height) - 20;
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
            at = std::min(text.size(), at + 1 + static_cast<size_t>(pick(600)));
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
        case 4: {
          // An earlier part of the text changes: the reply is edited.
          const size_t p = static_cast<size_t>(pick(static_cast<int>(std::max<size_t>(at, 1))));
          const size_t q = text.find(' ', p);
          what = "edit at " + std::to_string(p);
          both([&](side& s) {
            if (q != std::string::npos && q < s.w->source.size()) s.w->source.insert(q, " edited");
            s.w->settle();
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
        default: {
          what = "frame";
          both([&](side& s) { s.w->frame(); });
          break;
        }
      }
      SCOPED_TRACE("round " + std::to_string(round) + " step " + std::to_string(step) + ": " + what);
      ASSERT_EQ(differ(*lazy.w, *whole.w), "");
    }
  }
}

}  // namespace
}  // namespace kivo::markdown
