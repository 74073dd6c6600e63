// The frame of a Markdown view: the document kept in the root element's state is fed the text
// to show, the blocks are walked with their spacing, and each block kind is drawn. Paragraphs
// reuse their built spans until their source, revision or style changes.
//
// Sections: entry points, theme, the block walk, paragraphs and pieces.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "kivo/internal/l10n/builtin.h"
#include "kivo/ui/keys.h"
#include "kivo/ui/lazy.h"
#include "kivo/ui/markdown/state.h"
#include "kivo/ui/menu.h"
#include "kivo/ui/runtime.h"
#include "kivo/ui/widgets.h"

namespace kivo::markdown {

namespace {

constexpr parser::Extensions kDefaultExtensions = parser::ExtTables | parser::ExtTaskItems |
                                                  parser::ExtStrikethrough | parser::ExtAutolinks |
                                                  parser::ExtFootnotes | parser::ExtMath;

Options& sharedOptions() {
  static Options o;
  return o;
}

// Sets the top margin alone: blocks keep the other margins their drawing gave them.
void marginTop(const ui::Element& e, float v) {
  if (ui::node* n = e.resolve()) n->margin[0] = v;
}

}  // namespace

viewState newState() {
  viewState st;
  st.scrollTo = -1;
  return st;
}

// ==== Entry points ====

ui::Element View(const ui::Context& ctx, std::string_view source, Options* opts) {
  return build(ctx, source, opts, false);
}

ui::Element Stream(const ui::Context& ctx, std::string_view source, Options* opts) {
  return build(ctx, source, opts, true);
}

ui::Element build(const ui::Context& ctx, std::string_view source, Options* opts, bool streaming) {
  Options* o = opts != nullptr ? opts : &sharedOptions();
  ui::Element root = ui::Column(ctx);
  viewState* st = ui::Local(root, ui::anyKey("kivo.markdown.view"), newState);
  if (st == nullptr) return root;
  st->o = o;
  if (const ui::context* c = ctx.resolve(); c != nullptr) st->rt = c->rt;
  st->locale = ui::Locale(ctx);

  parser::Extensions ext = o->Extensions != 0 ? o->Extensions : kDefaultExtensions;
  if (!st->doc || ext != st->ext) {
    st->doc = std::make_unique<parser::Document>(parser::New(ext));
    st->ext = ext;
    st->paras.clear();
    st->docSerial++;
    st->noteFree = 0;
  }
  st->theme(ctx);

  auto [shown, more] = st->reveal.step(ctx, source, streaming, o->Reveal.get());
  st->doc->SetStreaming(streaming || more);
  std::string_view text = source.substr(0, static_cast<size_t>(shown));
  // Text that grew at its end is appended. The document holds the front of the last frame's
  // source: while the reveal found this one grown from that one, and no drawer of the caller's
  // was handed the document since, the text begins with the document's without comparing them
  // once more.
  const size_t had = st->doc->Source().size();
  const bool grown = (st->reveal.grew && !st->handed && text.size() >= had) || text.starts_with(st->doc->Source());
  st->handed = false;
  if (!grown) {
    st->forget();
    st->doc->Set(text);
  } else if (text.size() > had) {
    st->doc->Append(text.substr(had));
  }
  // What the document changed since the last frame, reads included (see blockMemo::seen).
  st->frame++;
  st->unchanged = st->doc->Changed();
  st->doc->Look();
  st->fade = st->reveal.fader(ctx, o->Reveal.get());
  st->now = ui::Now(ctx);
  // The caller's drawers (which may read anything) and a copy confirmation that times out
  // change what the blocks show without moving a revision.
  st->unsteady = o->Block || o->Math || o->HTML || o->CodeBlock || !o->Code.empty() || st->copyShowing(st->now);

  const Theme& th = st->th;
  root.FontSize(th.FontSize).LineHeight(th.LineHeight).TextColor(th.Text);
  if (!th.Font.empty()) root.Font(th.Font);
  if (!o->ShareSelection)
    root.Selectable().CopyData([st](const std::vector<ui::SelectedText>& sel) { return st->copyData(sel); });
  st->elems.clear();
  st->lazyCodes.clear();
  st->drawn = 0;
  st->drawnItems = 0;
  st->numberNotes();
  root.Children([&] {
    st->blocks(ctx, 0, false, spanStyle{});
    st->footnotes(ctx);
  });
  if (!o->ShareSelection) {
    // "Copy as Markdown": the source of the selection, or of the whole view when nothing is
    // selected. Taken after the children so that the element records match this frame.
    auto copyMarkdown = [st, root, services = ctx.Services()] {
      services.WriteClipboardData(markdownData(st->copyMarkdown(root.SelectedTexts())));
    };
    const std::string label = l10n::Builtin().Format(ui::Locale(ctx), "copyAsMarkdown");
    root.ContextMenu([&](ui::Menu& m) {
      m.EditItems();
      if (m.Item(label).Chosen()) copyMarkdown();
    });
    if (root.FocusWithin() && root.Shortcut(ui::ModPrimary | ui::ModShift, ui::KeyC)) copyMarkdown();
  }
  if (st->reveal.fading()) ui::AnimationFrame(ctx);
  return root;
}

// ==== Theme ====

void viewState::theme(const ui::Context& ctx) {
  const ui::Theme* window = ui::ThemeOf(ctx);
  ui::Theme current = window != nullptr ? *window : ui::Theme{};
  if (!def || current != uiTh) {
    uiTh = std::move(current);
    def = std::make_unique<Theme>(DefaultTheme(uiTh));
  }
  Theme resolved = resolve(o->Theme.get(), *def);
  if (resolved != th) {
    th = std::move(resolved);
    themeSerial++;
    for (paraCache& c : paras) c = paraCache{};
    for (auto& [start, cs] : codes) cs.chunks.clear();
  }
  sb.d = doc.get();
  sb.th = &th;
}

// ==== The block walk ====

void viewState::blocks(const ui::Context& ctx, int parent, bool tight, const spanStyle& base) {
  const int end = parent == 0 ? doc->Len() : std::min(doc->Block(parent).Next, doc->Len());
  using child = topBlock;
  std::vector<child> children;
  bool first = true;
  int prevHeading = 0;
  for (int c = parent + 1; c < end;) {
    const parser::Block& b = doc->Block(c);
    const int next = b.Next > c ? b.Next : c + 1;
    const parser::Kind kind = b.Kind;
    const int level = std::clamp(b.Level, 1, 6);
    if (kind == parser::FootnoteDefinition) {
      c = next;
      continue;
    }
    float gap = 0;
    if (!first) {
      gap = th.em(tight ? th.ItemSpacing : th.BlockSpacing);
      if (prevHeading > 0) gap = th.em(th.Headings[static_cast<size_t>(prevHeading - 1)].Bottom);
      if (kind == parser::Heading) gap = std::max(gap, th.em(th.Headings[static_cast<size_t>(level - 1)].Top));
    }
    children.push_back({c, next, gap});
    prevHeading = kind == parser::Heading ? level : 0;
    first = false;
    c = next;
  }
  auto one = [&](const child& ch) {
    const int c = ch.c;
    const float gap = ch.gap;
    ui::Element e;
    if (parent == 0) {
      // Each top-level block sits in a memoised element: a streamed reply changes only its
      // last block, and the blocks before it keep their elements and layout. The gap and the
      // fade go on the memoised element, which is made anew in every frame.
      e = keptRun(ctx, memos[c], blockRevision(c, ch.next >= end, gap), [&] {
        drawn++;
        ui::Element inner = block(ctx, c, tight, base);
        if (gap > 0) marginTop(inner, 0);
      });
    } else {
      e = block(ctx, c, tight, base);
    }
    fadeIn(e, c);
    if (gap > 0) marginTop(e, gap);
    if (c == scrollTo) {
      e.ScrollIntoView();
      scrollTo = -1;
    }
  };
  if (parent != 0) {
    for (const child& ch : children) one(ch);
    return;
  }
  if (children.size() > kBlockRun && !o->whole) {
    // A reply that just grew past kBlockRun blocks was drawn whole in the last frame: all of
    // it is built once more, so that its parts start out measured.
    const bool whole = tops.empty() && frame > 1;
    tops = std::move(children);
    lazyRuns(ctx, tight, base, whole);
    return;
  }
  tops.clear();
  builtTops.clear();
  builtTop.clear();
  startID = endID = 0;
  // Top-level blocks go in runs of kBlockRun, and those in larger runs (see keptRuns), as the
  // items of a long list do (see list): a frame of a long reply reuses a few runs instead of
  // every block.
  std::vector<int> keys;
  keys.reserve(children.size());
  for (const child& ch : children) keys.push_back(ch.c);
  keptRuns(
      ctx, keys,
      [&](size_t k, size_t g) {
        // A run's revision is taken from its record while its blocks read as when it was worked
        // out (as a run of list items does; see runRevision).
        blockMemo& m = runMemos[children[k].c];
        const uint64_t around = runsAround();
        const int to = children[g].c;
        // What no block records: drawers, fading text, and a target to scroll to. The
        // children's indices follow from the blocks before them, which the record reads too.
        const bool recordable = !unsteady && !fade && !(scrollTo >= children[k].c && scrollTo < to);
        return recordedRevision(
            m, to, around, recordable, g - k, 6,
            [&](size_t j, int64_t* out) {
              const child& ch = children[k + j];
              const parser::Block& b = doc->Block(ch.c);
              out[0] = ch.c;
              out[1] = static_cast<int64_t>(b.Kind) | (b.Healed() ? int64_t{1} << 32 : 0);
              out[2] = b.Start;
              out[3] = b.End;
              out[4] = b.Revision();
              out[5] = std::bit_cast<uint32_t>(ch.gap);
            },
            0x2545f4914f6cdd1dull, g - k,
            [&](size_t j) {
              const child& ch = children[k + j];
              if (ch.c == scrollTo) return (uint64_t{1} << 63) | ++volatileSerial;
              return blockRevision(ch.c, ch.next >= end, ch.gap);
            });
      },
      [&](size_t k) { one(children[k]); }, runsAround(), base, kBlockRun);
}

void viewState::keptRuns(const ui::Context& ctx, const std::vector<int>& keys,
                         const std::function<uint64_t(size_t, size_t)>& revision, const std::function<void(size_t)>& one,
                         uint64_t around, const spanStyle& base, size_t run) {
  const size_t n = keys.size();
  if (n <= run) {
    for (size_t k = 0; k < n; k++) one(k);
    return;
  }
  // The children sit in runs of `run`, and the runs in groups of kRunFan, and so on up to
  // groups of `top` runs, which are the elements drawn here. A child keeps its place in them
  // as the reply grows after it (the run and groups around the last are drawn anew in every
  // frame), so that a run or group that fills up keeps the elements inside; only when the
  // top grows does everything move into one more level, as often as the reply quadruples.
  const size_t slots = (n + run - 1) / run;
  size_t top = 1;
  while (top * kRunFan < slots) top *= kRunFan;
  // The full runs before the last child, and their revisions, worked out when a run is drawn
  // or a larger run around it is not kept by its record.
  const size_t runs = (n - 1) / run;
  std::vector<uint64_t> revs(runs);
  std::vector<char> known(runs);
  auto revOf = [&](size_t j) {
    if (known[j] == 0) {
      revs[j] = revision(j * run, (j + 1) * run);
      known[j] = 1;
    }
    return revs[j];
  };
  const uint64_t fresh = uint64_t{1} << 63;
  // Run j of `size` runs: fixed while every run in it is full and fixed.
  std::function<void(size_t, size_t)> draw = [&](size_t j, size_t size) {
    const size_t k = j * run;
    if (size == 1) {
      keptRun(ctx, runMemos[keys[k]], j < runs ? revOf(j) : fresh | ++volatileSerial, [&] {
        for (size_t i = k; i < std::min(n, k + run); i++) one(i);
      });
      return;
    }
    blockMemo& m = groupMemos[(uint64_t{size} << 32) | static_cast<uint32_t>(keys[k])];
    bool fixed = j + size <= runs;
    // The child after the run ends it; what no run records: drawers, fading text and a target
    // to scroll to inside.
    const int to = fixed ? keys[(j + size) * run] : 0;
    const bool recordable = fixed && !unsteady && !fade && !(scrollTo >= keys[k] && scrollTo < to);
    uint64_t rev = 0;
    if (recordable && m.rev != 0 && m.seen + 1 == frame && m.to == to && to <= unchanged && m.around == around &&
        m.base == base) {
      // Recorded in the last frame, and nothing its runs read moved since.
      m.seen = frame;
      rev = m.rev;
    } else {
      uint64_t h = 0x3c6ef372fe94f82bull ^ size;
      for (size_t i = j; i < j + size && fixed; i++) {
        const uint64_t r = revOf(i);
        fixed = (r >> 63) == 0;
        h ^= r + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
      }
      rev = fixed ? h & ~fresh : fresh | ++volatileSerial;
      m.rev = 0;
      if (fixed && recordable) {
        m.rev = rev;
        m.seen = frame;
        m.to = to;
        m.around = around;
        m.base = base;
      }
    }
    keptRun(ctx, m, rev, [&] {
      for (size_t i = j; i < j + size && i < slots; i += size / kRunFan) draw(i, size / kRunFan);
    });
  };
  for (size_t j = 0; j < slots; j += top) draw(j, top);
}

// ---- Long replies: parts built only near the view ----

namespace {

// The record of a part: level 0 is a block, 1 a run of blocks, 2 and up runs of runs.
uint64_t partKey(int level, int first) { return (uint64_t{static_cast<uint32_t>(level)} << 32) | static_cast<uint32_t>(first); }

int levelOf(size_t size) {
  int level = 1;
  for (; size > 1; size /= kRunFan) level++;
  return level;
}

}  // namespace

void viewState::lazyRuns(const ui::Context& ctx, bool tight, const spanStyle& base, bool all) {
  // The same runs and larger runs as keptRuns, so that every box lands where a view built
  // whole puts it, to the last bit of its position. A block is built at once when the last
  // layout found it near the view, or when what it shows changed since it was measured (so
  // that the blocks after it move as they do in a view built whole); a run when a block inside
  // is.
  // The layout builds a block wherever it is (measuring it, and keeping the view in place when
  // it was estimated) when it is the target to scroll to, or holds an end of the selection or
  // the keyboard focus, which would lose their place without it; and, for the keyboard to move
  // through the reply as through a whole build, the first and the last blocks with something
  // to focus, and those before and after the focused block.
  const size_t n = tops.size();
  std::vector<char> ends(n);
  if (rt != nullptr && rt->selection.scope != 0) {
    for (uint64_t id : {rt->selection.anchor.id, rt->selection.caret.id})
      if (const int64_t k = topOf(id); k >= 0 && k < static_cast<int64_t>(n)) ends[static_cast<size_t>(k)] = 1;
  }
  const int64_t last = static_cast<int64_t>(n) - 1;
  auto firstFocusable = [&](int64_t from, int64_t step) {
    for (int64_t k = from; k >= 0 && k <= last; k += step)
      if (focusableTop(static_cast<size_t>(k))) {
        ends[static_cast<size_t>(k)] = 1;
        return;
      }
  };
  firstFocusable(0, 1);
  firstFocusable(last, -1);
  if (const int64_t focus = rt != nullptr && rt->focused != 0 ? topOf(rt->focused) : -1; focus >= 0 && focus <= last) {
    ends[static_cast<size_t>(focus)] = 1;
    firstFocusable(focus - 1, -1);
    firstFocusable(focus + 1, 1);
  }
  forced.assign(n + 1, 0);
  musts.assign(n + 1, 0);
  for (size_t k = 0; k < n; k++) {
    const partRec& r = parts[partKey(0, tops[k].c)];
    const bool now = r.near || (r.measured && r.key != heightKey(k));
    const bool must = all || ends[k] != 0 || tops[k].c == scrollTo;
    forced[k + 1] = forced[k] + (now ? 1 : 0);
    musts[k + 1] = musts[k] + (must ? 1 : 0);
  }
  builtTops.clear();
  builtTop.assign(n, 0);
  // Empty texts before and after the blocks, which select-all reaches from and to, so that a
  // selection of everything takes in the blocks not built (see filled).
  startID = ui::Text(ctx, "").Height(0).ID();
  const size_t slots = (n + kBlockRun - 1) / kBlockRun;
  size_t top = 1;
  while (top * kRunFan < slots) top *= kRunFan;
  for (size_t j = 0; j < slots; j += top) lazyRun(ctx, j, top, tight, base);
  endID = ui::Text(ctx, "").Height(0).ID();
}

void viewState::lazyRun(const ui::Context& ctx, size_t j, size_t size, bool tight, const spanStyle& base) {
  const size_t n = tops.size();
  const size_t slots = (n + kBlockRun - 1) / kBlockRun;
  const size_t k = j * kBlockRun, to = std::min(n, std::min(j + size, slots) * kBlockRun);
  const uint64_t key = partKey(levelOf(size), tops[k].c);
  ui::LazyPart part;
  part.build = [this, ctx, j, size, tight, base] {
    const size_t n = tops.size();
    const size_t slots = (n + kBlockRun - 1) / kBlockRun;
    if (size == 1) {
      for (size_t i = j * kBlockRun; i < std::min(n, (j + 1) * kBlockRun); i++) lazyBlock(ctx, i, tight, base);
      return;
    }
    for (size_t i = j; i < j + size && i < slots; i += size / kRunFan) lazyRun(ctx, i, size / kRunFan, tight, base);
  };
  part.height = [this, j, size](float w) { return runHeight(j, size, w); };
  part.said = [this, k, to] { return said(k, to); };
  part.seen = [this, key](const ui::LazySeen& s) {
    parts[key].near = s.near;
    parts[key].shown = s.shown;
  };
  part.held = parts[key].shown;
  part.must = musts[to] > musts[k];
  ui::Lazy(ctx, std::move(part), parts[key].near || forced[to] > forced[k]);
}

void viewState::lazyBlock(const ui::Context& ctx, size_t k, bool tight, const spanStyle& base) {
  const topBlock t = tops[k];
  const uint64_t key = partKey(0, t.c);
  ui::LazyPart part;
  part.build = [this, ctx, k, tight, base] {
    const topBlock t = tops[k];
    const bool last = t.next >= doc->Len();
    builtTop[k] = 1;
    if (const ui::context* c = ctx.resolve(); c != nullptr && c->parent != nullptr) builtTops[c->parent->id] = k;
    // As the walk of a short reply draws it, the gap on the part around it.
    ui::Element e = keptRun(ctx, memos[t.c], blockRevision(t.c, last, t.gap), [&] {
      drawn++;
      ui::Element inner = block(ctx, t.c, tight, base);
      if (t.gap > 0) marginTop(inner, 0);
    });
    fadeIn(e, t.c);
    if (t.c == scrollTo) {
      e.ScrollIntoView();
      scrollTo = -1;
    }
  };
  part.height = [this, k](float w) { return blockHeight(k, w); };
  part.said = [this, k] { return said(k, k + 1); };
  part.seen = [this, k, key](const ui::LazySeen& s) {
    partRec& r = parts[key];
    r.near = s.near;
    r.shown = s.shown;
    if (!s.built) return;
    auto m = memos.find(tops[k].c);
    r.w = s.width;
    r.h = s.height;
    r.key = heightKey(k);
    // A picture still on its way changes the height without anything else changing.
    r.measured = m == memos.end() || !m->second.waiting;
  };
  part.held = parts[key].shown;
  part.must = musts[k + 1] > musts[k];
  ui::Element e = ui::Lazy(ctx, std::move(part), forced[k + 1] > forced[k]);
  if (t.gap > 0) marginTop(e, t.gap);
}

float viewState::blockHeight(size_t k, float w) {
  partRec& r = parts[partKey(0, tops[k].c)];
  const uint64_t key = heightKey(k);
  // A block whose content changed since it was measured stands for the height it was measured
  // at until it is measured again, as a view built whole draws it until then.
  if (r.w == w && (r.key == key || r.measured)) return r.h;
  // Estimated once for what the block shows at this width, so that it stands still until it
  // is measured.
  r.w = w;
  r.key = key;
  r.h = estimate(tops[k].c, w);
  r.measured = false;
  return r.h;
}

float viewState::runHeight(size_t j, size_t size, float w) {
  // A column's content height: each part's height and margins added in order, in floats.
  const size_t n = tops.size();
  const size_t slots = (n + kBlockRun - 1) / kBlockRun;
  float sum = 0;
  if (size == 1) {
    for (size_t i = j * kBlockRun; i < std::min(n, (j + 1) * kBlockRun); i++) sum += blockHeight(i, w) + (tops[i].gap + 0.0f);
    return sum;
  }
  for (size_t i = j; i < j + size && i < slots; i += size / kRunFan) sum += runHeight(i, size / kRunFan, w) + (0.0f + 0.0f);
  return sum;
}

bool viewState::focusableTop(size_t k) {
  partRec& r = parts[partKey(0, tops[k].c)];
  if (const uint64_t key = heightKey(k); r.focusKey != key || key == 0) {
    r.focusable = focusable(tops[k].c);
    r.focusKey = key;
  }
  return r.focusable;
}

bool viewState::focusable(int index) {
  if (o->Block) return true;
  const parser::Block& b = doc->Block(index);
  switch (b.Kind) {
    case parser::Paragraph:
    case parser::Heading:
    case parser::TableCell:
      // Links and footnote references become links; a paragraph of pictures shows none.
      for (const parser::Inline& x : doc->Inlines(index))
        if (x.Kind == parser::InlineLink || x.Kind == parser::InlineFootnoteRef) return b.Kind != parser::Paragraph || !imagesOnly(doc->Inlines(index));
      return false;
    case parser::CodeBlock:
      // The copy button, disabled while the block streams; a renderer of the caller's, anything.
      return !(b.Open && doc->Streaming()) || o->CodeBlock || !o->Code.empty();
    case parser::HTMLBlock:
      return static_cast<bool>(o->HTML);
    case parser::MathBlock:
      return static_cast<bool>(o->Math);
    case parser::ThematicBreak:
    case parser::FootnoteDefinition:
      return false;
    default:
      break;
  }
  const int end = std::min(b.Next, doc->Len());
  for (int c = index + 1; c < end; c = std::max(doc->Block(c).Next, c + 1))
    if (focusable(c)) return true;
  return false;
}

std::string viewState::said(size_t from, size_t to) {
  std::string out;
  std::vector<shownText> shown;
  for (size_t k = from; k < std::min(to, tops.size()); k++) {
    partRec& r = parts[partKey(0, tops[k].c)];
    if (const uint64_t key = heightKey(k); r.saidKey != key || key == 0) {
      shown.clear();
      shownTexts(tops[k].c, shown);
      r.said.clear();
      for (const shownText& t : shown) r.said += (r.said.empty() ? "" : "\n") + t.text;
      r.saidKey = key;
    }
    if (r.said.empty()) continue;
    if (!out.empty()) out += "\n\n";
    out += r.said;
  }
  return out;
}

uint64_t viewState::heightKey(size_t k) const {
  const topBlock& t = tops[k];
  const parser::Block& b = doc->Block(t.c);
  uint64_t h = 0x510e527fade682d1ull;
  auto mix = [&h](uint64_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
  mix(static_cast<uint64_t>(b.Kind));
  mix(static_cast<uint64_t>(b.Start));
  mix(static_cast<uint64_t>(b.End));
  mix(b.Revision());
  mix(b.Healed() ? 1 : 0);
  mix(std::bit_cast<uint32_t>(t.gap));
  mix(themeSerial);
  mix(docSerial);
  mix(notes.size());
  return h;
}

float viewState::estimate(int index, float w) const {
  const parser::Block& b = doc->Block(index);
  const float size = th.FontSize > 0 ? th.FontSize : 14;
  const float line = size * (th.LineHeight > 0 ? th.LineHeight : 1.5f);
  const bool code = b.Kind == parser::CodeBlock || b.Kind == parser::MathBlock || b.Kind == parser::HTMLBlock;
  const float codeSize = size * (th.CodeSize > 0 ? th.CodeSize : 0.9f);
  const float advance = code ? codeSize * 0.6f : size * 0.5f;
  const double perLine = std::max(1.0, std::floor(static_cast<double>(w) / advance));
  // Lines of the source, each wrapped at the width.
  const std::string_view src = doc->Source();
  const size_t from = std::min<size_t>(static_cast<size_t>(b.Start), src.size());
  const size_t to = std::min<size_t>(std::max<size_t>(from, static_cast<size_t>(b.End)), src.size());
  double lines = 0;
  for (size_t at = from; at < to;) {
    size_t eol = src.find('\n', at);
    if (eol == std::string_view::npos || eol > to) eol = to;
    lines += std::max(1.0, std::ceil(static_cast<double>(eol - at) / perLine));
    at = eol + 1;
  }
  switch (b.Kind) {
    case parser::ThematicBreak:
      return 1 + th.em(0.5f);
    case parser::Heading:
      return static_cast<float>(lines) * line * 1.3f;
    case parser::CodeBlock:
      return static_cast<float>(std::max(lines - 2, 1.0)) * codeSize * (th.CodeLineHeight > 0 ? th.CodeLineHeight : 1.5f) +
             th.em(3);
    case parser::Table:
      return static_cast<float>(std::max(lines - 1, 1.0)) * (line + th.em(0.8f));
    default:
      return static_cast<float>(lines) * (code ? codeSize * 1.5f : line);
  }
}

ui::Element viewState::keptRun(const ui::Context& ctx, blockMemo& m, uint64_t revision,
                               const std::function<void()>& build) {
  const size_t records = elems.size();
  const int waited = waiting;
  bool built = false;
  ui::Element e = ui::Memo(ctx, revision, [&] {
    built = true;
    build();
  });
  if (built) {
    // A revision of its own in every frame is never met again: what is drawn so (the block
    // that streams, the list around it) keeps no records.
    if ((revision >> 63) == 0) {
      m.elems.assign(elems.begin() + static_cast<std::ptrdiff_t>(records), elems.end());
      m.elemsAt = records;
      m.elemsFrame = frame;
    } else {
      m.elems.clear();
      m.elemsFrame = 0;
    }
    m.waiting = waiting > waited;
  } else {
    elems.adopt(m.elems, m.elemsAt, m.elemsFrame, frame);
  }
  return e;
}

uint64_t viewState::runsAround() const {
  uint64_t around = 0x6a09e667f3bcc909ull;
  for (uint64_t v : {themeSerial, docSerial, static_cast<uint64_t>(notes.size())})
    around ^= v + 0x9e3779b97f4a7c15ull + (around << 6) + (around >> 2);
  return around;
}

uint64_t viewState::blockRevision(int index, bool last, float gap) {
  // A block parsed again has a revision once its inlines are (see itemRevision): read first,
  // a block made anew reads apart from the one it replaced, also inside a run that was kept
  // whole since that one was drawn.
  if (const parser::Kind k = doc->Block(index).Kind; k == parser::Paragraph || k == parser::Heading)
    (void)doc->Inlines(index);
  const parser::Block& b = doc->Block(index);
  auto it = memos.find(index);
  // The block that streams, text still fading in, the caller's drawers (which may read
  // anything), an image on its way and a copy confirmation that times out all change what the
  // block shows without moving its revision.
  const bool fixed = !(last && doc->Streaming()) && !unsteady && !b.Healed() &&
                     (!fade || fade.marks->empty() || b.End <= fade.marks->front().at) &&
                     (it == memos.end() || !it->second.waiting);
  if (!fixed) return (uint64_t{1} << 63) | ++volatileSerial;
  uint64_t h = std::hash<int64_t>()(index);
  auto mix = [&h](uint64_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
  mix(static_cast<uint64_t>(b.Kind));
  mix(static_cast<uint64_t>(b.Start));
  mix(static_cast<uint64_t>(b.End));
  mix(b.Revision());
  mix(std::bit_cast<uint32_t>(gap));
  mix(themeSerial);
  mix(docSerial);
  mix(notes.size());
  return h & ~(uint64_t{1} << 63);
}

uint64_t viewState::itemRevision(int item, bool last, int64_t number, float width, bool tight, const spanStyle& base) {
  const parser::Block& b = doc->Block(item);
  auto it = itemMemos.find(item);
  const int end = std::min(b.Next, doc->Len());
  bool fixed = !last && !unsteady && (!fade || fade.marks->empty() || b.End <= fade.marks->front().at) &&
               (it == itemMemos.end() || (!it->second.waiting && it->second.base == base)) &&
               !(scrollTo >= item && scrollTo < end);
  uint64_t h = std::hash<int64_t>()(item);
  auto mix = [&h](uint64_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
  // The item shows its blocks: any of them parsed again, or still healed, draws it anew. A
  // block parsed again has a revision once its inlines are: those are read first (taken over
  // from the block it replaces when they are the same, or parsed anew when definitions they
  // used changed since).
  for (int c = item; fixed && c < end; c++) {
    if (const parser::Kind k = doc->Block(c).Kind; k == parser::Paragraph || k == parser::Heading) (void)doc->Inlines(c);
    const parser::Block& x = doc->Block(c);
    if (x.Healed()) fixed = false;
    mix(static_cast<uint64_t>(x.Kind));
    mix(static_cast<uint64_t>(x.Start));
    mix(static_cast<uint64_t>(x.End));
    mix(x.Revision());
  }
  if (!fixed) return (uint64_t{1} << 63) | ++volatileSerial;
  mix(static_cast<uint64_t>(number));
  mix(std::bit_cast<uint32_t>(width));
  mix(tight ? 1 : 2);
  mix(themeSerial);
  mix(docSerial);
  mix(notes.size());
  return h & ~(uint64_t{1} << 63);
}

const std::vector<int>& viewState::childrenOf(int index) {
  const parser::Block& b = doc->Block(index);
  const int end = std::min(b.Next, doc->Len());
  childList& l = kids[b.Start];
  // Read in the last frame for the same block: the children before `unchanged` are as they
  // were, and so is the index after each of them but the last of those (a block below
  // `unchanged` with a child after it is not the last block nor around it, whose changes the
  // document does not count).
  size_t keep = 0;
  if (l.frame + 1 == frame && l.index == index && l.doc == docSerial) {
    keep = static_cast<size_t>(std::lower_bound(l.keys.begin(), l.keys.end(), std::min(unchanged, end)) - l.keys.begin());
    keep = keep > 0 ? keep - 1 : 0;
  }
  l.keys.resize(keep);
  int c = keep > 0 ? std::max(doc->Block(l.keys.back()).Next, l.keys.back() + 1) : index + 1;
  for (; c < end; c = std::max(doc->Block(c).Next, c + 1)) l.keys.push_back(c);
  l.frame = frame;
  l.index = index;
  l.doc = docSerial;
  return l.keys;
}

ui::Element viewState::block(const ui::Context& ctx, int index, bool tight, const spanStyle& base) {
  if (!o->Block) return defaultBlock(ctx, index, tight, base);
  handed = true;
  ui::Element col = ui::Column(ctx);
  col.Children([&] {
    if (!o->Block(ctx, *doc, index)) defaultBlock(ctx, index, tight, base);
  });
  return col;
}

std::string viewState::rawText(int index) const {
  std::string s = doc->Lines(index);
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

ui::Element viewState::defaultBlock(const ui::Context& ctx, int index, bool, const spanStyle& base) {
  const parser::Block& b = doc->Block(index);
  switch (b.Kind) {
    case parser::Paragraph:
      if (imagesOnly(doc->Inlines(index))) return images(ctx, index);
      return paragraph(ctx, index, base);
    case parser::Heading: {
      const int level = std::clamp(b.Level, 1, 6);
      const HeadingStyle& h = th.Headings[static_cast<size_t>(level - 1)];
      spanStyle s = base;
      s.weight = h.Weight;
      s.size = th.em(h.Size);
      s.color = h.Color;
      ui::Element e = paragraph(ctx, index, s).Role(ui::RoleHeading).Level(level);
      if (h.Rule) e.BorderWidth({0, 0, 1, 0}).BorderColor(th.Rule).Padding({0, 0, th.em(0.3f), 0});
      return e;
    }
    case parser::ThematicBreak:
      return ui::Box(ctx).Height(1).Background(th.Rule).AlignSelf(ui::AlignStretch).Margin({th.em(0.25f), 0});
    case parser::CodeBlock:
      return codeBlock(ctx, index);
    case parser::HTMLBlock: {
      std::string text = rawText(index);
      if (o->HTML) return ui::Column(ctx).Children([&] { o->HTML(ctx, text); });
      ui::Element e = ui::Text(ctx, text).Font(th.CodeFont).FontSize(th.em(th.CodeSize)).TextColor(th.Muted);
      note(e, index, 0);
      return e;
    }
    case parser::Quote: {
      spanStyle s = base;
      s.color = th.QuoteText;
      ui::Element q = ui::Column(ctx)
                          .BorderStartWidth(th.QuoteBarWidth)
                          .BorderColor(th.QuoteBar)
                          .PaddingStart(th.em(0.85f))
                          .TextColor(th.QuoteText);
      q.Children([&] { blocks(ctx, index, false, s); });
      return q;
    }
    case parser::List:
      return list(ctx, index, base);
    case parser::Table:
      return table(ctx, index, base);
    case parser::MathBlock: {
      std::string text = rawText(index);
      if (o->Math) return ui::Column(ctx).Children([&] { o->Math(ctx, text); });
      ui::Element box = ui::ScrollHorizontal(ctx).AlignSelf(ui::AlignStretch);
      box.Children([&] {
        const float inf = std::numeric_limits<float>::infinity();
        ui::Element t = ui::Text(ctx, text)
                            .Font(th.CodeFont)
                            .FontSize(th.em(th.CodeSize))
                            .TextColor(th.Muted)
                            .NoWrap()
                            .Margin({0, inf});
        note(t, index, 0);
      });
      return box;
    }
    default:
      return ui::Box(ctx);
  }
}

void viewState::fadeIn(const ui::Element& e, int index) {
  if (!fade) return;
  const parser::Block& b = doc->Block(index);
  // Paragraphs, headings and lists fade per character or per item.
  if (b.Kind == parser::Paragraph || b.Kind == parser::Heading || b.Kind == parser::List) return;
  float v = fade(b.Start);
  if (v < 1) e.Opacity(v);
}

void viewState::note(const ui::Element& e, int index, int line) {
  if (e.zero()) return;
  elems.push_back(elemInfo{e.ID(), index, line});
}

void viewState::forget() {
  docSerial++;
  noteFree = 0;
  for (paraCache& c : paras) c = paraCache{};
  codes.clear();
  tables.clear();
  kids.clear();
  // The parts of a text that was replaced hold other blocks now: none showed in the last frame.
  // Their measured heights stay, to tell which blocks to measure again.
  for (auto& [key, r] : parts) r.near = r.shown = false;
}

// ==== Paragraphs and pieces ====

para& viewState::paraOf(int index, const spanStyle& base) {
  if (paras.size() < static_cast<size_t>(doc->Len())) paras.resize(static_cast<size_t>(doc->Len()));
  doc->Inlines(index);
  const parser::Block& b = doc->Block(index);
  paraCache& c = paras[static_cast<size_t>(index)];
  const bool fadingNow = fade && fade(std::max<int64_t>(b.Start, b.End - 1)) < 1;
  const bool valid = c.ok && c.start == b.Start && c.end == b.End && c.kind == b.Kind && c.rev == b.Revision() &&
                     c.base == base;
  if (valid && !c.p.fading && !fadingNow && !b.Healed()) return c.p;
  // The source only grows between forget()s: a block that begins where it began and kept its
  // kind and style goes on from the runs of the inlines it still has.
  const bool resume = c.ok && c.start == b.Start && c.kind == b.Kind && c.base == base;
  c.start = b.Start;
  c.end = b.End;
  c.kind = b.Kind;
  c.rev = b.Revision();
  c.base = base;
  c.ok = true;
  sb.block = index;
  sb.fade = fade;
  sb.notes = [this](std::string_view label) { return noteNumber(label); };
  sb.build(c.p, base, resume);
  return c.p;
}

ui::Element viewState::paragraph(const ui::Context& ctx, int index, const spanStyle& base) {
  const para& p = paraOf(index, base);
  ui::Element e;
  if (p.pieces.empty()) {
    e = ui::Text(ctx, "");
  } else {
    const bool plainFirst = p.pieces[0].link == -1;
    e = plainFirst ? ui::RichText(ctx, p.pieces[0].spans) : ui::RichText(ctx, std::shared_ptr<const ui::SpanList>());
    if (p.pieces.size() > 1 || !plainFirst) {
      e.Children([&] {
        for (size_t k = plainFirst ? 1 : 0; k < p.pieces.size(); k++) drawPiece(ctx, index, p.pieces[k]);
      });
    }
  }
  note(e, index, -1);
  return e;
}

ui::Element viewState::drawPiece(const ui::Context& ctx, int index, const piece& pc) {
  if (pc.link == -1) return ui::RichText(ctx, pc.spans);
  const std::vector<parser::Inline>& in = doc->Inlines(index);
  auto label = [&] { ui::RichText(ctx, pc.spans); };
  if (pc.link >= 0) {
    if (static_cast<size_t>(pc.link) >= in.size()) return ui::RichText(ctx, pc.spans);
    return link(ctx, in[static_cast<size_t>(pc.link)], label);
  }
  // A footnote reference: a click scrolls to its definition.
  const size_t at = static_cast<size_t>(-pc.link - 2);
  ui::Element e = ui::Link(ctx, "", "");
  e.Children(label);
  if (e.Clicked() && at < in.size()) {
    int target = -1;
    if (doc->Footnote(in[at].Text, &target)) scrollTo = target;
  }
  return e;
}

}  // namespace kivo::markdown
