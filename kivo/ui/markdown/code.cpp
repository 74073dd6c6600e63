// Code blocks: the choice of renderer, the per-block highlighting cache that follows text
// growing at its end, the chunks of 32 lines of styled spans, the built-in frame and the copy
// button with its "Copied" feedback.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "kivo/internal/l10n/builtin.h"
#include "kivo/internal/text/system.h"
#include "kivo/ui/editor/languages.h"
#include "kivo/ui/layout.h"
#include "kivo/ui/lazy.h"
#include "kivo/ui/markdown/state.h"
#include "kivo/ui/runtime.h"
#include "kivo/ui/svg.h"

namespace kivo::markdown {

namespace {

constexpr ui::Duration kCopiedFor = std::chrono::seconds(2);

const std::shared_ptr<const ui::SVG>& copyIcon() {
  static const std::shared_ptr<const ui::SVG> icon = ui::MustParseSVG(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16" width="16" height="16" fill="none" )"
      R"(stroke="currentColor" stroke-width="1.3"><rect x="5.5" y="5.5" width="8" height="8" rx="1.6"/>)"
      R"(<path d="M10.5 3.6V3.2A1.7 1.7 0 0 0 8.8 1.5H4.2A1.7 1.7 0 0 0 2.5 3.2v4.6a1.7 1.7 0 0 0 1.7 1.7h.4"/>)"
      R"(</svg>)");
  return icon;
}

const std::shared_ptr<const ui::SVG>& checkIcon() {
  static const std::shared_ptr<const ui::SVG> icon = ui::MustParseSVG(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16" width="16" height="16" fill="none" )"
      R"(stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round">)"
      R"(<path d="M3.5 8.5l3 3 6-7"/></svg>)");
  return icon;
}

// Parsed when the package is first used, as the icons of every copy button.
[[maybe_unused]] const bool kIconsReady = (copyIcon(), checkIcon(), true);

std::string message(const ui::Context& ctx, std::string_view key) {
  return l10n::Builtin().Format(ui::Locale(ctx), key);
}

ui::Span tokenSpan(std::string_view text, const editor::Theme& colors, editor::TokenKind kind) {
  ui::Span s;
  s.Text.assign(text);
  const editor::TokenStyle& style = colors.Tokens[kind < editor::kTokenKindCount ? kind : 0];
  s.Color = style.Color.A != 0 ? style.Color : colors.Text;
  if (style.Bold)
    s.Weight = 600;
  else if (style.Italic)
    s.Italic = true;
  return s;
}

// A revision mixed from parts; the top bit is clear (a fixed revision).
uint64_t revision(std::initializer_list<uint64_t> vs) {
  uint64_t rev = 0x7a3c9e4b2d1f6085ull;
  for (uint64_t v : vs) rev ^= v + 0x9e3779b97f4a7c15ull + (rev << 6) + (rev >> 2);
  return rev & ~(uint64_t{1} << 63);
}

ui::Span plainSpan(const char* text) {
  ui::Span s;
  s.Text = text;
  return s;
}

}  // namespace

// ==== Renderer choice ====

ui::Element viewState::codeBlock(const ui::Context& ctx, int index) {
  const parser::Block& b = doc->Block(index);
  CodeBlockView v;
  v.Language.assign(b.Language());
  v.Info.assign(b.Info());
  v.Open = b.Open && doc->Streaming();  // finished text with an unclosed fence is done
  v.Index = index;
  v.st = this;
  auto it = o->Code.find(v.Language);
  const CodeRenderer* r = it != o->Code.end() ? &it->second : (o->CodeBlock ? &o->CodeBlock : nullptr);
  if (r == nullptr || !*r) return DefaultCodeBlock(ctx, v);
  return ui::Column(ctx).Children([&] { (*r)(ctx, v); });
}

// ==== Highlighting ====

codeState& viewState::codeStateOf(int index) {
  const parser::Block& b = doc->Block(index);
  std::string_view lang = b.Language();
  auto it = codes.find(b.Start);
  if (it != codes.end() && it->second.lang == lang) return it->second;
  codeState fresh;
  fresh.lang.assign(lang);
  if (!lang.empty()) {
    if (const editor::Language* l = editor::LanguageNamed(lang)) fresh.tok = l->Tokenizer;
  }
  return codes[b.Start] = std::move(fresh);
}

void viewState::highlight(codeState& cs, int index) {
  const int n = doc->LineCount(index);
  const int cached = static_cast<int>(cs.lines.size());
  // Compared in the last frame, in the same document: its source only grew since, and a line
  // followed by another then was whole then, so only the last line cached can read otherwise
  // (longer, or gone when it turned out to be the closing fence). The walk starts there.
  int i = cs.frame + 1 == frame && cs.doc == docSerial ? std::clamp(cached - 1, 0, n) : 0;
  cs.frame = frame;
  cs.doc = docSerial;
  while (i < n && i < cached && doc->Line(index, i).first == cs.lines[static_cast<size_t>(i)]) i++;
  const size_t chunkCount = n == 0 ? 1 : static_cast<size_t>((n + kChunkLines - 1) / kChunkLines);
  if (i == n && cached == n && cs.chunks.size() == chunkCount) return;

  cs.lines.resize(static_cast<size_t>(i));
  cs.ends.resize(static_cast<size_t>(i));
  cs.toks.resize(static_cast<size_t>(i));
  uint64_t state = i > 0 ? cs.ends[static_cast<size_t>(i - 1)] : 0;
  for (int k = i; k < n; k++) {
    std::string line = doc->Line(index, k).first;
    std::vector<editor::Token> tokens;
    if (cs.tok) state = cs.tok->Tokenize(line, state, tokens);
    cs.lines.push_back(std::move(line));
    cs.ends.push_back(state);
    cs.toks.push_back(std::move(tokens));
    cs.tokenized++;
  }

  cs.chunks.resize(chunkCount);
  for (size_t j = static_cast<size_t>(i / kChunkLines); j < cs.chunks.size(); j++) cs.chunks[j].ok = false;
  if (cs.ys.size() > cs.chunks.size() + 1) cs.ys.resize(cs.chunks.size() + 1);

  const editor::Theme fallback;
  const editor::Theme& colors = th.CodeColors ? *th.CodeColors : fallback;
  for (size_t j = 0; j < cs.chunks.size(); j++) {
    codeChunk& ch = cs.chunks[j];
    if (ch.ok) continue;
    // What was worked out from this chunk on no longer holds (a chunk is rebuilt only with
    // every chunk after it).
    if (cs.ys.size() > j + 1) cs.ys.resize(j + 1);
    for (codeState::wideRange* r : {&cs.headWide, &cs.tailWide})
      if (r->to > j) r->gen = 0;
    const int first = static_cast<int>(j) * kChunkLines;
    const int last = std::min(first + kChunkLines, n);
    // The lines before the first that changed keep what was worked out of them: a line's tokens
    // follow from its text and the lexer state after the line before, and neither moved. The
    // spans are made when the chunk is built (see chunkSpans): a chunk far from the view, such
    // as the last of a long block that streams, makes none.
    const int keep = std::clamp(i - first, 0, static_cast<int>(ch.plainAt.size()));
    ch.spansFor = std::min(ch.spansFor, keep);
    ch.plainAt.resize(static_cast<size_t>(keep));
    for (int k = first + keep; k < last; k++) {
      const std::string& line = cs.lines[static_cast<size_t>(k)];
      const int64_t len = static_cast<int64_t>(line.size());
      bool plain = std::all_of(line.begin(), line.end(), [](char c) { return (c >= 0x20 && c < 0x7f) || c == '\t'; });
      int64_t v = 0;
      for (const editor::Token& t : cs.toks[static_cast<size_t>(k)]) {
        const int64_t end = std::min(t.End, len);
        if (end > v) {
          const editor::TokenStyle& style = colors.Tokens[t.Kind < editor::kTokenKindCount ? t.Kind : 0];
          plain = plain && !style.Bold && !style.Italic;  // drawn in the regular face (see tokenSpan)
        }
        v = std::max(v, end);
      }
      ch.plainAt.push_back(plain ? 1 : 0);
    }
    ch.n = std::max(last - first, 0);
    ch.plain = std::all_of(ch.plainAt.begin(), ch.plainAt.end(), [](char c) { return c != 0; });
    ch.ok = true;
    ch.rev = ++volatileSerial;
    cs.rebuilt++;
  }
}

void viewState::chunkSpans(codeState& cs, size_t j) {
  codeChunk& ch = cs.chunks[j];
  if (ch.spansRev == ch.rev) return;
  const editor::Theme fallback;
  const editor::Theme& colors = th.CodeColors ? *th.CodeColors : fallback;
  const int first = static_cast<int>(j) * kChunkLines;
  const int last = first + ch.n;
  const int keep = std::clamp(ch.spansFor, 0, static_cast<int>(ch.at.size()));
  if (ch.blank) ch.spans->clear();
  ch.blank = false;
  if (keep < static_cast<int>(ch.at.size())) ch.spans->cut(ch.at[static_cast<size_t>(keep)]);
  ch.at.resize(static_cast<size_t>(keep));
  for (int k = first + keep; k < last; k++) {
    ch.at.push_back(ch.spans->size());
    if (k != first) ch.spans->push(plainSpan("\n"));
    const std::string& line = cs.lines[static_cast<size_t>(k)];
    const int64_t len = static_cast<int64_t>(line.size());
    int64_t v = 0;
    for (const editor::Token& t : cs.toks[static_cast<size_t>(k)]) {
      const int64_t end = std::min(t.End, len);
      if (end > v)
        ch.spans->push(tokenSpan(std::string_view(line).substr(static_cast<size_t>(v), static_cast<size_t>(end - v)), colors, t.Kind));
      v = std::max(v, end);
    }
    if (v < len) {
      ui::Span rest;
      rest.Text = line.substr(static_cast<size_t>(v));
      rest.Color = colors.Text;
      ch.spans->push(std::move(rest));
    }
  }
  // A single empty line keeps its height.
  if (ch.spans->empty()) {
    ch.spans->push(plainSpan(" "));
    ch.blank = true;
  }
  ch.spansFor = ch.n;
  ch.spansRev = ch.rev;
}

// ==== Code block views ====

std::string CodeBlockView::Code() const {
  if (st == nullptr || !st->doc) return {};
  return st->doc->Lines(Index);
}

ui::Element CodeBlockView::Body(const ui::Context& ctx) const {
  if (st == nullptr) return ui::Element();
  const Theme& th = st->th;
  codeState& cs = st->codeStateOf(Index);
  st->highlight(cs, Index);
  const bool wrap = st->o->WrapCode;
  ui::Element outer = wrap ? ui::Column(ctx) : ui::ScrollHorizontal(ctx);
  if (!wrap) outer.Label("Code block");  // a scroll area, named for what it scrolls
  outer.Direction(0)
      .AlignSelf(ui::AlignStretch)
      .Font(th.CodeFont)
      .FontSize(th.FontSize * th.CodeSize)
      .LineHeight(th.CodeLineHeight);
  outer.Children([&] {
    const float pad = th.em(th.CodeBlockPadding);
    ui::Element inner = ui::Column(ctx).Padding({th.em(0.25f), pad, pad, pad});
    if (!wrap) inner.Shrink(0);
    inner.Children([&] {
      // A long block whose lines do not wrap builds only the chunks near the view.
      if (!wrap && !st->o->whole && cs.chunks.size() > kChunkGroup && st->chunksStandIn(inner.resolve())) {
        st->lazyChunks(ctx, cs, Index, inner.resolve());
        return;
      }
      // Each chunk in a memoised element: while a block streams, the chunks before its last
      // keep their elements and layout. The chunks go in groups, each a memoised element too,
      // spliced into the column: they are laid out as the column's own children, and a frame
      // visits the groups before the last, not each chunk in them.
      for (size_t g = 0; g < cs.chunks.size(); g += kChunkGroup) {
        const size_t end = std::min(g + kChunkGroup, cs.chunks.size());
        uint64_t rev = revision({uint64_t{wrap}, static_cast<uint64_t>(Index), static_cast<uint64_t>(g), end - g});
        for (size_t j = g; j < end; j++) rev = revision({rev, cs.chunks[j].rev});
        bool built = false;
        ui::Memo(ctx, rev, [&] {
          built = true;
          for (size_t j = g; j < end; j++) st->codeChunkText(ctx, cs, Index, j);
        }).Splice();
        if (!built)
          for (size_t j = g; j < end; j++)
            if (cs.chunks[j].drawn.id != 0) st->elems.push_back(cs.chunks[j].drawn);
      }
    });
  });
  return outer;
}

void viewState::codeChunkText(const ui::Context& ctx, codeState& cs, int index, size_t j) {
  codeChunk& ch = cs.chunks[j];
  const bool wrap = o->WrapCode;
  bool built = false;
  ui::Memo(ctx, revision({ch.rev, uint64_t{wrap}, static_cast<uint64_t>(index), static_cast<uint64_t>(j)}), [&] {
    built = true;
    chunkSpans(cs, j);
    ui::Element t = ui::RichText(ctx, ch.spans);
    if (!wrap) t.NoWrap();
    const size_t records = elems.size();
    note(t, index, static_cast<int>(j) * kChunkLines);
    ch.drawn = elems.size() > records ? elems.back() : elemInfo{};
  });
  if (!built && ch.drawn.id != 0) elems.push_back(ch.drawn);
}

// ---- Chunks built near the view ----

void viewState::lazyChunks(const ui::Context& ctx, codeState& cs, int index, ui::node* inner) {
  // Every chunk is a part the layout builds where it comes near the view. A plain chunk (see
  // codeChunk) stands for its text with its exact height and, as the least width of its box,
  // that of its widest line, so that the block, the scroll range and everything below are as a
  // build of every chunk makes them. Any other chunk is built at once (a line that falls back
  // to another font may be taller), and so is one that holds an end of the selection, which
  // would lose its place without it.
  cs.lazyFrame = frame;
  lazyCodes.push_back({index, &cs});
  uint64_t anchor = 0, caret = 0;
  if (rt != nullptr && rt->selection.scope != 0) {
    anchor = rt->selection.anchor.id;
    caret = rt->selection.caret.id;
  }
  probeStyle(inner);
  const size_t n = cs.chunks.size();
  auto now = [&](const codeChunk& ch) {
    return !ch.plain || ch.near || (ch.drawn.id != 0 && (ch.drawn.id == anchor || ch.drawn.id == caret));
  };
  // The plain chunks after the last one built at once, far below what the view showed, are one
  // part (the tail): a streaming block grows there, and a frame makes one element for them all
  // instead of one for each. Its height ends it where the chunks one after another would end,
  // to the last bit, which needs the height of every chunk before it: those built at once as
  // the last layout measured them.
  size_t tail = n;
  while (tail > 0 && !now(cs.chunks[tail - 1])) tail--;
  if (n - tail < 2 || chunkY(cs, tail, inner) < 0) tail = n;
  // So are those before the first built at once (the head), when the view shows the block's
  // end: the height of the head is where the chunk after it starts.
  size_t head = 0;
  while (head < tail && !now(cs.chunks[head])) head++;
  if (head < 2 || head == tail) head = 0;
  // Empty texts before and after the chunks, which select-all reaches from and to.
  cs.startID = ui::Text(ctx, "").Height(0).ID();
  codeState* at = &cs;
  auto said = [this, at](size_t from, size_t to) {
    std::string out;
    for (size_t j = from; j < to; j++) out += (j > from ? "\n" : "") + chunkText(*at, j);
    return out;
  };
  if (head > 0) {
    ui::LazyPart part;
    part.build = [this, ctx, at, index, head, inner] {
      for (size_t j = 0; j < head; j++) chunkPart(ctx, *at, index, j, inner, false);
    };
    part.height = [this, at, head, inner](float) {
      // The chunks before the head's end are plain: their heights follow from their lines.
      return chunkY(*at, head, inner);
    };
    part.said = [said, head] { return said(0, head); };
    ui::Lazy(ctx, std::move(part), false).MinWidth(widestOf(cs, cs.headWide, 0, head, inner));
  }
  for (size_t j = head; j < tail; j++) chunkPart(ctx, cs, index, j, inner, now(cs.chunks[j]));
  if (tail < n) {
    ui::LazyPart part;
    part.build = [this, ctx, at, index, tail, inner] {
      for (size_t j = tail; j < at->chunks.size(); j++) chunkPart(ctx, *at, index, j, inner, false);
    };
    part.height = [this, at, tail, inner](float) {
      // The chunks from the tail on are plain, and those before it plain or measured (see
      // above): where the tail starts and where it ends are where the chunks one after another
      // start and end.
      float y = chunkY(*at, tail, inner), end = chunkY(*at, at->chunks.size(), inner);
      if (y < 0 || end < 0) {
        // A chunk before the tail lost its measure since the frame built it.
        y = 0;
        for (size_t j = 0; j < tail; j++) {
          const codeChunk& ch = at->chunks[j];
          y += ch.plain ? chunkHeight(ch, inner) : ch.seenH;
        }
        end = y;
        for (size_t j = tail; j < at->chunks.size(); j++) end += chunkHeight(at->chunks[j], inner);
      }
      float h = end - y;
      while (y + h < end) h = std::nextafter(h, std::numeric_limits<float>::infinity());
      while (y + h > end) h = std::nextafter(h, 0.0f);
      return h;
    };
    part.said = [said, tail, n] { return said(tail, n); };
    ui::Lazy(ctx, std::move(part), false).MinWidth(widestOf(cs, cs.tailWide, tail, n, inner));
  }
  cs.endID = ui::Text(ctx, "").Height(0).ID();
}

void viewState::chunkPart(const ui::Context& ctx, codeState& cs, int index, size_t j, ui::node* inner, bool now) {
  codeChunk& ch = cs.chunks[j];
  ui::LazyPart part;
  codeState* at = &cs;
  part.build = [this, ctx, at, index, j] {
    at->chunks[j].builtFrame = frame;
    codeChunkText(ctx, *at, index, j);
  };
  part.height = [this, at, j, inner](float) { return chunkHeight(at->chunks[j], inner); };
  part.said = [this, at, j] { return chunkText(*at, j); };
  part.seen = [this, at, j](const ui::LazySeen& s) {
    codeChunk& c = at->chunks[j];
    c.near = s.near;
    c.shown = s.shown;
    if (s.built) {
      // A height measured anew moves the chunks after it.
      if (c.seenH != s.height || c.seenRev != c.rev || c.seenGen != probe.gen)
        if (at->ys.size() > j + 1) at->ys.resize(j + 1);
      c.seenH = s.height;
      c.seenRev = c.rev;
      c.seenGen = probe.gen;
    }
  };
  part.held = ch.shown;
  ui::Element e = ui::Lazy(ctx, std::move(part), now);
  if (ch.plain) e.MinWidth(chunkWidth(cs, j, inner));
}

namespace {

std::shared_ptr<const text::Layout> probeLayout(ui::node* n, const text::Params& p) {
  ui::engine* e = n->rt();
  text::System* sys = e != nullptr && e->text != nullptr ? e->text : &text::System::Shared();
  return sys->Layout(p);
}

}  // namespace

void viewState::probeStyle(ui::node* n) {
  // A node's style stays what it is through a frame.
  if (probe.node == n && probe.frame == frame) return;
  probe.node = n;
  probe.frame = frame;
  text::Params p = ui::textParams(n, 0);
  p.Text.clear();
  p.Spans.clear();
  p.NoWrap = true;
  p.MaxLines = 0;
  p.Width = 0;
  if (probe.set && p == probe.p) return;
  probe.p = std::move(p);
  probe.set = true;
  probe.gen++;
  probe.heights.clear();
  probe.widths.clear();
  // Every printable character on one line against as many x's: a font with characters of
  // other advances or heights (a proportional one set as the code font) is not measured by
  // counting characters.
  text::Params all = probe.p, xs = probe.p;
  for (char c = 0x20; c < 0x7f; c++) all.Text += c;
  xs.Text.assign(all.Text.size(), 'x');
  const std::shared_ptr<const text::Layout> a = probeLayout(n, all), b = probeLayout(n, xs);
  probe.mono = a->Width == b->Width && a->Height == b->Height;
}

bool viewState::chunksStandIn(ui::node* n) {
  if (n == nullptr) return false;
  probeStyle(n);
  return probe.mono;
}

float viewState::chunkHeight(const codeChunk& ch, ui::node* n) {
  probeStyle(n);
  const size_t lines = static_cast<size_t>(std::max(ch.n, 1));
  if (probe.heights.size() <= lines) probe.heights.resize(lines + 1, -1);
  float& h = probe.heights[lines];
  if (h < 0) {
    text::Params p = probe.p;
    for (size_t k = 0; k < lines; k++) p.Text += k == 0 ? "x" : "\nx";
    h = probeLayout(n, p)->Height;
  }
  return h;
}

float viewState::chunkWidth(codeState& cs, size_t j, ui::node* n) {
  probeStyle(n);
  codeChunk& ch = cs.chunks[j];
  if (ch.wideRev == ch.rev && ch.wideGen == probe.gen) return ch.wide;
  // A line's width is that of its glyphs up to the spaces that end it; a line with a tab is
  // laid out as it is, any other is as wide as as many characters.
  float wide = 0;
  const size_t first = j * kChunkLines;
  for (size_t k = first; k < std::min(first + static_cast<size_t>(ch.n), cs.lines.size()); k++) {
    std::string_view line = cs.lines[k];
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.empty()) continue;
    float w = 0;
    if (line.find('\t') != std::string_view::npos) {
      text::Params p = probe.p;
      p.Text = line;
      w = probeLayout(n, p)->Width;
    } else if (auto it = probe.widths.find(line.size()); it != probe.widths.end()) {
      w = it->second;
    } else {
      text::Params p = probe.p;
      p.Text = std::string(line.size(), 'x');
      w = probe.widths[line.size()] = probeLayout(n, p)->Width;
    }
    wide = std::max(wide, w);
  }
  ch.wide = wide;
  ch.wideRev = ch.rev;
  ch.wideGen = probe.gen;
  return wide;
}

float viewState::chunkY(codeState& cs, size_t j, ui::node* n) {
  probeStyle(n);
  if (cs.ysGen != probe.gen) {
    cs.ys.assign(1, 0.0f);
    cs.ysGen = probe.gen;
  }
  while (cs.ys.size() <= j) {
    const codeChunk& ch = cs.chunks[cs.ys.size() - 1];
    float h = 0;
    if (ch.plain)
      h = chunkHeight(ch, n);
    else if (ch.seenRev == ch.rev && ch.seenGen == probe.gen && ch.seenH >= 0)
      h = ch.seenH;
    else
      return -1;
    cs.ys.push_back(cs.ys.back() + h);
  }
  return cs.ys[j];
}

float viewState::widestOf(codeState& cs, codeState::wideRange& r, size_t from, size_t to, ui::node* n) {
  probeStyle(n);
  // The chunks before the last keep their lines while the block streams into its last.
  const size_t kept = std::max(from, std::min(to, cs.chunks.size() - 1));
  if (r.gen != probe.gen || r.from != from || r.to > kept) r = codeState::wideRange{from, from, 0, probe.gen};
  for (; r.to < kept; r.to++) r.wide = std::max(r.wide, chunkWidth(cs, r.to, n));
  float wide = r.wide;
  for (size_t j = kept; j < to; j++) wide = std::max(wide, chunkWidth(cs, j, n));
  return wide;
}

std::string viewState::chunkText(const codeState& cs, size_t j) const {
  const codeChunk& ch = cs.chunks[j];
  std::string text;
  const size_t first = j * kChunkLines;
  for (size_t k = first; k < std::min(first + static_cast<size_t>(ch.n), cs.lines.size()); k++) {
    if (k != first) text += '\n';
    text += cs.lines[k];
  }
  return text.empty() ? " " : text;  // a chunk of empty lines keeps its height
}

bool viewState::copyShowing(ui::Time now) const {
  for (const auto& [start, cs] : codes)
    if (cs.copiedAt != ui::Time{} && now - cs.copiedAt < kCopiedFor) return true;
  return false;
}

ui::Element CodeBlockView::CopyButton(const ui::Context& ctx) const {
  if (st == nullptr) return ui::Element();
  const Theme& th = st->th;
  codeState& cs = st->codeStateOf(Index);
  const ui::Time now = ui::Now(ctx);
  const bool copied = cs.copiedAt != ui::Time{} && now - cs.copiedAt < kCopiedFor;
  ui::Element b = ui::ButtonBase(ctx)
                      .Padding({th.em(0.2f), th.em(0.45f)})
                      .Radius({5})
                      .Gap(th.em(0.3f))
                      .Label(message(ctx, "copyCode"))
                      .Disabled(Open);
  if (b.Hovered() && !Open) b.Background(th.Text.Alpha(0.08f));
  b.Children([&] {
    ui::Icon(ctx, copied ? checkIcon() : copyIcon()).Size(th.em(0.95f), th.em(0.95f)).TextColor(th.Muted);
    ui::Text(ctx, message(ctx, copied ? "copied" : "copy")).FontSize(th.em(0.8f)).TextColor(th.Muted);
  });
  if (b.Clicked()) {
    ui::WriteClipboard(ctx, Code());
    cs.copiedAt = now;
    ui::After(ctx, kCopiedFor);
  }
  return b;
}

ui::Element DefaultCodeBlock(const ui::Context& ctx, const CodeBlockView& v) {
  if (v.st == nullptr) return ui::Element();
  const Theme& th = v.st->th;
  ui::Element frame = ui::Column(ctx)
                          .Direction(0)
                          .Background(th.CodeBlockBackground)
                          .Border(1, th.CodeBlockBorder)
                          .Radius({th.CodeBlockRadius})
                          .AlignSelf(ui::AlignStretch)
                          .Clip()
                          .Role(ui::RoleGroup)
                          .Label(v.Language.empty() ? std::string("Code") : "Code, " + v.Language);
  frame.Children([&] {
    // The header in a memoised element: a block that streams, or one drawn anew around its
    // chunks built near the view, keeps the header's elements and layout.
    // While the button says "Copied", which times out, it is drawn anew in every frame.
    viewState& st = *v.st;
    const codeState& cs = st.codeStateOf(v.Index);
    const ui::Time now = ui::Now(ctx);
    const bool copied = cs.copiedAt != ui::Time{} && now - cs.copiedAt < kCopiedFor;
    const uint64_t rev = copied ? (uint64_t{1} << 63) | ++st.volatileSerial
                                : revision({std::hash<std::string>()(v.Language), uint64_t{v.Open}, st.themeSerial,
                                            std::hash<std::string>()(st.locale)});
    ui::Memo(ctx, rev, [&] {
      ui::Row(ctx)
          .AlignItems(ui::AlignCenter)
          .Padding({th.em(0.35f), th.em(0.4f), 0, th.em(th.CodeBlockPadding)})
          .Children([&] {
            ui::Text(ctx, v.Language).FontSize(th.em(0.8f)).TextColor(th.Muted).Unselectable();
            ui::Spacer(ctx);
            v.CopyButton(ctx);
          });
    }).AlignSelf(ui::AlignStretch);
    v.Body(ctx);
  });
  return frame;
}

}  // namespace kivo::markdown
