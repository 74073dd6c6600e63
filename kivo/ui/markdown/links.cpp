// The structure of a document beyond paragraphs: heading anchors (Slug), lists with their
// marker column, bullets, numbers and task boxes, and footnotes numbered in the order of their
// definitions and drawn in a section at the end of the view.
#include <algorithm>
#include <bit>
#include <string>

#include "base/strings.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "kivo/ui/access.h"
#include "kivo/ui/markdown/state.h"
#include "kivo/ui/path.h"
#include "kivo/ui/runtime.h"
#include "kivo/ui/widgets.h"

namespace kivo::markdown {

namespace {

const char* bulletOf(int depth) { return depth == 0 ? "\u2022" : depth == 1 ? "\u25E6" : "\u25AA"; }

// A bulleted item is named by its words: the bullets of it and of the items nested in it,
// each a word of the name, are dropped.
void dropBullet(ui::accessNode& a) {
  for (int depth = 0; depth < 3; depth++) {
    const std::string b = bulletOf(depth);
    if (a.Label.starts_with(b + " ")) a.Label.erase(0, b.size() + 1);
    for (size_t at = a.Label.find(" " + b + " "); at != std::string::npos; at = a.Label.find(" " + b + " ", at))
      a.Label.erase(at, b.size() + 1);
  }
}

}  // namespace

// ==== Links ====

bool linkAllowed(std::string_view dest, bool routed) {
  if (dest.find('\\') != std::string_view::npos || dest.find('\0') != std::string_view::npos) return false;
  if (dest.starts_with("//")) return false;
  size_t k = dest.find_first_of(":/?#");
  if (k != std::string_view::npos && dest[k] == ':') return ui::SafeToOpen(dest);
  return routed;  // a relative address makes sense only inside the window's router
}

ui::Element viewState::link(const ui::Context& ctx, const parser::Inline& x, const std::function<void()>& label) {
  const std::string dest = x.Dest;
  ui::Element e;
  if (x.Pending) {
    // The destination has not fully arrived: it looks like a link and does nothing yet.
    e = ui::Link(ctx, "", "");
  } else if (o->OnLink) {
    e = ui::Link(ctx, "", "");
    if (e.Clicked()) o->OnLink(dest);
  } else if (dest.starts_with("#")) {
    e = ui::Link(ctx, "", "");
    if (e.Clicked()) scrollTo = headingNamed(std::string_view(dest).substr(1));
  } else {
    ui::context* c = ctx.resolve();
    const bool routed = c != nullptr && c->router != nullptr;
    e = ui::Link(ctx, "", linkAllowed(dest, routed) ? dest : std::string());
  }
  // Settled link text takes the theme's link colour, the one it fades in with; by default that
  // is the link widget's own.
  e.TextColor(th.Link);
  e.Children(label);
  // The title, else the address, which an autolink already shows as its text.
  std::string tip = x.Title;
  if (tip.empty() && !x.Auto && !x.Pending && !dest.empty() && !dest.starts_with("#")) tip = dest;
  if (!tip.empty()) e.Tooltip(tip);
  return e;
}

// ==== Heading anchors ====

std::string Slug(std::string_view text) {
  std::string lower = base::unicode::ToLower(base::strings::TrimSpace(text));
  std::string out;
  out.reserve(lower.size());
  base::utf8::ForEachRune(lower, [&](char32_t r, size_t, size_t) {
    if (r == ' ')
      out += '-';
    else if (r == '-' || r == '_' || isAlnum(r))
      base::utf8::AppendRune(out, r);
  });
  return out;
}

int viewState::headingNamed(std::string_view name) {
  const std::string want = base::unicode::ToLower(name);
  for (int i = 1; i < doc->Len(); i++) {
    if (doc->Block(i).Kind != parser::Heading) continue;
    if (Slug(parser::PlainText(doc->Inlines(i))) == want) return i;
  }
  return -1;
}

// ==== Lists ====

ui::Element viewState::list(const ui::Context& ctx, int index, const spanStyle& base) {
  const parser::Block& l = doc->Block(index);
  int depth = 0;
  for (int p = l.Parent; p > 0; p = doc->Block(p).Parent)
    if (doc->Block(p).Kind == parser::List) depth++;
  const bool tight = l.Tight;
  const bool ordered = l.Ordered;
  const int32_t first = l.Number;
  const char mark = static_cast<char>(l.Marker != 0 ? l.Marker : '.');

  const std::vector<int>& items = childrenOf(index);
  float width = th.em(th.ListIndent);
  if (ordered) {
    // The column fits the widest number the list will show.
    ui::Span s;
    s.Text = std::to_string(static_cast<int64_t>(first) + std::max(static_cast<int64_t>(items.size()) - 1, int64_t{0})) + mark;
    s.Font = th.Font;
    s.Size = th.FontSize;
    width = std::max(width, ui::MeasureText(ctx, {s}, 0).first + th.em(0.5f));
  }

  ui::Element col = ui::Column(ctx).Role(ui::RoleList);
  col.Children([&] {
    const int end = std::min(doc->Block(index).Next, doc->Len());
    // Each item sits in a memoised element, as top-level blocks do (see blocks): the items
    // before the last keep their elements while a stream grows the last one.
    auto one = [&](size_t k) {
      const int item = items[k];
      const int next = std::max(doc->Block(item).Next, item + 1);
      const int64_t number = first + static_cast<int64_t>(k);
      itemMemo& m = itemMemos[item];
      const size_t records = elems.size();
      const int waited = waiting;
      bool built = false;
      ui::Element kept = ui::Memo(ctx, itemRevision(item, next >= end, number, width, tight, base), [&] {
        built = true;
        drawnItems++;
        ui::Element row = ui::Row(ctx).AlignItems(ui::AlignStart).Role(ui::RoleListItem).Access(dropBullet);
        row.Children([&] {
          marker(ctx, index, item, static_cast<int>(number), depth, width);
          ui::Column(ctx).Grow(1).Shrink(1).MinWidth(0).Children([&] { blocks(ctx, item, tight, base); });
        });
      });
      if (built) {
        m.elems.assign(elems.begin() + static_cast<std::ptrdiff_t>(records), elems.end());
        m.elemsAt = records;
        m.elemsFrame = frame;
        m.waiting = waiting > waited;
        m.base = base;
      } else {
        elems.adopt(m.elems, m.elemsAt, m.elemsFrame, frame);
      }
      if (k > 0) kept.Margin({th.em(tight ? th.ItemSpacing : th.BlockSpacing), 0, 0, 0});
    };
    // The items go in runs of kItemRun, and those in larger runs (see keptRuns): a run of
    // finished items is kept while none of them changes.
    // What the runs' revisions read besides their items (see runRevision): the number and
    // place of each run follow from the items before it.
    uint64_t around = 0x2d358dccaa6c78a5ull;
    for (uint64_t v : {static_cast<uint64_t>(first), uint64_t{std::bit_cast<uint32_t>(width)}, uint64_t{tight},
                       themeSerial, docSerial, static_cast<uint64_t>(notes.size())})
      around ^= v + 0x9e3779b97f4a7c15ull + (around << 6) + (around >> 2);
    keptRuns(
        ctx, items,
        [&](size_t k, size_t g) { return runRevision(runMemos[items[k]], items, k, g, first, width, tight, base); },
        one, around, base, kItemRun);
  });
  return col;
}

uint64_t viewState::runRevision(blockMemo& m, const std::vector<int>& items, size_t k, size_t g, int64_t first,
                                float width, bool tight, const spanStyle& base) {
  const int from = items[k], to = items[g];
  uint64_t around = 0x2d358dccaa6c78a5ull;
  auto mixInto = [](uint64_t& h, uint64_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
  for (uint64_t v : {static_cast<uint64_t>(first) + k, uint64_t{std::bit_cast<uint32_t>(width)}, uint64_t{tight},
                     themeSerial, docSerial, static_cast<uint64_t>(notes.size()), static_cast<uint64_t>(to)})
    mixInto(around, v);
  // What no block records: drawers, fading text and a target to scroll to inside.
  const bool recordable = !unsteady && !fade && !(scrollTo >= from && scrollTo < to);
  // The blocks are read without parsing their inlines: a block parsed again reads as none of
  // the recorded ones until they are (its revision is 0 until then, or one it never had), and a
  // definition that changes them moves the revision of the block at once. The items' revisions
  // read the inlines of all their blocks before a record is made.
  if (!(m.base == base)) m.rev = 0;
  const uint64_t rev = recordedRevision(
      m, to, around, recordable, static_cast<size_t>(to - from), 4,
      [&](size_t j, int64_t* out) {
        const parser::Block& x = doc->Block(from + static_cast<int>(j));
        out[0] = static_cast<int64_t>(x.Kind) | (x.Healed() ? int64_t{1} << 32 : 0);
        out[1] = x.Start;
        out[2] = x.End;
        out[3] = x.Revision();
      },
      0x51ed270b27c1a3f5ull, g - k,
      [&](size_t j) { return itemRevision(items[k + j], false, first + static_cast<int64_t>(k + j), width, tight, base); });
  m.base = base;
  return rev;
}

uint64_t viewState::recordedRevision(blockMemo& m, int to, uint64_t around, bool recordable, size_t entries,
                                     size_t fields, const std::function<void(size_t, int64_t*)>& peek, uint64_t seed,
                                     size_t parts, const std::function<uint64_t(size_t)>& revise) {
  constexpr size_t kFields = 8;  // at most, in an entry
  recordable = recordable && fields <= kFields;
  if (recordable && m.rev != 0 && m.around == around && m.blocks.size() == entries * fields) {
    // Held in the last frame, and the document changed no block below the run's end since.
    if (m.seen + 1 == frame && m.to == to && to <= unchanged) {
      m.seen = frame;
      return m.rev;
    }
    int64_t now[kFields];
    const int64_t* rec = m.blocks.data();
    bool same = true;
    for (size_t j = 0; j < entries && same; j++, rec += fields) {
      peek(j, now);
      same = std::equal(now, now + fields, rec);
    }
    if (same) {
      m.seen = frame;
      m.to = to;
      return m.rev;
    }
  }
  uint64_t h = seed;
  bool fixed = true;
  for (size_t j = 0; j < parts && fixed; j++) {
    const uint64_t r = revise(j);
    fixed = (r >> 63) == 0;
    h ^= r + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  }
  m.rev = 0;
  if (!fixed) return (uint64_t{1} << 63) | ++volatileSerial;
  h &= ~(uint64_t{1} << 63);
  if (recordable && h != 0) {
    m.blocks.resize(entries * fields);
    for (size_t j = 0; j < entries; j++) peek(j, m.blocks.data() + j * fields);
    m.rev = h;
    m.around = around;
    m.seen = frame;
    m.to = to;
  }
  return h;
}

ui::Element viewState::marker(const ui::Context& ctx, int listIndex, int item, int number, int depth, float width) {
  const parser::Block& l = doc->Block(listIndex);
  const parser::Block& it = doc->Block(item);
  ui::Element cell = ui::Row(ctx).Width(width).Shrink(0).Unselectable();
  if (fade) {
    float v = fade(it.Start);
    if (v < 1) cell.Opacity(v);
  }
  const parser::Task task = it.Task;
  const bool ordered = l.Ordered;
  const char mark = static_cast<char>(l.Marker != 0 ? l.Marker : '.');
  cell.Children([&] {
    if (task != parser::TaskNone) {
      const float s = th.em(0.95f);
      const float top = std::max(0.0f, (1.2f * th.LineHeight * th.FontSize - s) / 2 - 1);
      ui::Element box = ui::Box(ctx)
                            .Size(s, s)
                            .Radius({std::max(3.0f, s / 5)})
                            .Margin({top, 0, 0, 0})
                            .Role(ui::RoleCheckbox)
                            .Checked(task == parser::TaskChecked);
      if (task == parser::TaskChecked) {
        box.Background(th.Checkbox).Draw([mark = th.CheckboxMark](ui::Painter& p, ui::Rect r) {
          ui::Path path;
          path.MoveTo(r.X + 0.25f * r.W, r.Y + 0.52f * r.H);
          path.LineTo(r.X + 0.43f * r.W, r.Y + 0.7f * r.H);
          path.LineTo(r.X + 0.76f * r.W, r.Y + 0.32f * r.H);
          p.StrokePath(path, std::max(1.5f, r.W / 9), mark);
        });
      } else {
        box.Border(1.5f, th.Muted);
      }
    } else if (ordered) {
      ui::Text(ctx, std::to_string(number) + mark)
          .TextColor(th.Muted)
          .Width(width - th.em(0.4f))
          .TextAlign(2)
          .FontFeatures({"tnum"});
    } else {
      // Drawn for the eye only: the item is read by its words.
      ui::Text(ctx, bulletOf(depth)).TextColor(th.Muted).Width(width - th.em(0.5f)).TextAlign(1).Role(ui::RoleNone);
    }
  });
  return cell;
}

// ==== Footnotes ====

void viewState::numberNotes() {
  notes.clear();
  // The source only grows between forget()s, so the part already found free stays so.
  const std::string_view src = doc->Source();
  if (noteFree != std::string_view::npos) {
    // From one byte back: a "[" at the end of the part looked through may open one now.
    const size_t from = std::min(noteFree, src.size());
    if (src.find("[^", from > 0 ? from - 1 : 0) == std::string_view::npos) {
      noteFree = src.size();
      return;
    }
    noteFree = std::string_view::npos;  // found: the blocks are looked through from now on
  }
  int next = 1;
  for (int i = 1; i < doc->Len(); i++) {
    const parser::Block& b = doc->Block(i);
    if (b.Kind != parser::FootnoteDefinition) continue;
    if (notes.try_emplace(parser::NormalizeLabel(b.Label()), next).second) next++;
  }
}

int viewState::noteNumber(std::string_view label) const {
  if (notes.empty()) return 0;
  auto it = notes.find(parser::NormalizeLabel(label));
  return it == notes.end() ? 0 : it->second;
}

void viewState::footnotes(const ui::Context& ctx) {
  if (notes.empty()) return;
  ui::Box(ctx).Height(1).Background(th.Rule).AlignSelf(ui::AlignStretch).Margin({th.em(1.2f), 0, th.em(0.6f), 0});
  spanStyle base;
  base.color = th.Muted;
  base.size = th.em(0.875f);
  for (int i = 1; i < doc->Len(); i++) {
    if (doc->Block(i).Kind != parser::FootnoteDefinition) continue;
    const int number = noteNumber(doc->Block(i).Label());
    ui::Element row = ui::Row(ctx).AlignItems(ui::AlignStart).Margin({th.em(0.25f), 0, 0, 0});
    if (i == scrollTo) {
      row.ScrollIntoView();
      scrollTo = -1;
    }
    row.Children([&] {
      ui::Text(ctx, std::to_string(number) + ".")
          .TextColor(th.Muted)
          .FontSize(th.em(0.875f))
          .Width(th.em(1.6f))
          .Shrink(0)
          .Unselectable();
      ui::Column(ctx).Grow(1).Shrink(1).MinWidth(0).TextColor(th.Muted).Children([&] {
        blocks(ctx, i, false, base);
      });
    });
  }
}

}  // namespace kivo::markdown
