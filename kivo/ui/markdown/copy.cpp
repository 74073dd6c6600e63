// Selection copy: a selection inside a Markdown view reaches the clipboard as the plain text it
// reads as on screen, as the Markdown source it was drawn from, and as HTML made from that
// Markdown. The element records the block renderers leave in `elems` tie every selected piece
// to its block and to the source, through the run marks of paragraphs or the raw lines of code,
// HTML and math.
#include <algorithm>
#include <string>
#include <unordered_map>

#include "base/unicode.h"
#include "base/utf8.h"
#include "kivo/internal/l10n/builtin.h"
#include "kivo/ui/runtime.h"
#include "kivo/ui/markdown/state.h"

namespace kivo::markdown {

namespace {

constexpr std::string_view kMeta = "<meta charset=\"utf-8\">";

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

int64_t lineStartAt(std::string_view s, int64_t p) {
  p = std::clamp<int64_t>(p, 0, static_cast<int64_t>(s.size()));
  while (p > 0 && s[static_cast<size_t>(p - 1)] != '\n' && s[static_cast<size_t>(p - 1)] != '\r') p--;
  return p;
}

// The end of the line holding p, before its line feed or carriage return.
int64_t lineEndAt(std::string_view s, int64_t p) {
  p = std::clamp<int64_t>(p, 0, static_cast<int64_t>(s.size()));
  while (p < static_cast<int64_t>(s.size()) && s[static_cast<size_t>(p)] != '\n' && s[static_cast<size_t>(p)] != '\r') p++;
  return p;
}

int64_t runeCount(std::string_view s) { return static_cast<int64_t>(base::utf8::RuneCount(s)); }

// The run of backticks that opens a code span at p.
int64_t ticksAt(std::string_view s, int64_t p) {
  int64_t n = 0;
  while (p + n < static_cast<int64_t>(s.size()) && s[static_cast<size_t>(p + n)] == '`') n++;
  return n;
}

std::string_view cut(std::string_view s, int64_t a, int64_t b) {
  a = std::clamp<int64_t>(a, 0, static_cast<int64_t>(s.size()));
  b = std::clamp<int64_t>(b, a, static_cast<int64_t>(s.size()));
  return s.substr(static_cast<size_t>(a), static_cast<size_t>(b - a));
}

bool hasInlines(parser::Kind k) { return k == parser::Paragraph || k == parser::Heading || k == parser::TableCell; }

bool wraps(parser::InlineKind k) {
  return k == parser::InlineEmphasis || k == parser::InlineStrong || k == parser::InlineStrikethrough ||
         k == parser::InlineLink;
}

}  // namespace

std::string_view runeSlice(std::string_view text, int64_t start, int64_t end) {
  start = std::max<int64_t>(start, 0);
  if (start >= end) return {};
  size_t i = 0;
  int64_t r = 0;
  size_t from = text.size();
  while (i < text.size()) {
    if (r == start) from = i;
    if (r == end) return text.substr(from, i - from);
    i += static_cast<size_t>(std::max(base::utf8::DecodeRune(text.substr(i)).size, 1));
    r++;
  }
  return from < text.size() ? text.substr(from) : std::string_view();
}

bool isAlnum(char32_t r) { return base::unicode::IsLetter(r) || base::unicode::IsDigit(r); }

transfer::Data markdownData(std::string_view text) {
  return transfer::New(
      transfer::NewItem(transfer::Bytes(transfer::kPlainText, text), transfer::Bytes(transfer::kMarkdown, text)));
}

const elemInfo* viewState::record(uint64_t id) const {
  for (const elemInfo& e : elems)
    if (e.id == id) return &e;
  for (const elemInfo& e : filledRecords)
    if (e.id == id) return &e;
  return nullptr;
}

// ==== Blocks not built ====

int64_t viewState::topOf(uint64_t id) const {
  const int64_t none = static_cast<int64_t>(tops.size());
  if (rt == nullptr) return none;
  for (int depth = 0; id != 0 && depth < 1024; depth++) {
    if (auto it = builtTops.find(id); it != builtTops.end()) return static_cast<int64_t>(it->second);
    const ui::state* st = rt->stateOf(id);
    if (st == nullptr) break;
    id = st->parent;
  }
  return none;
}

const para& viewState::paraFor(int index, para& made) {
  doc->Inlines(index);
  const parser::Block& b = doc->Block(index);
  if (static_cast<size_t>(index) < paras.size()) {
    const paraCache& c = paras[static_cast<size_t>(index)];
    if (c.ok && c.start == b.Start && c.end == b.End && c.kind == b.Kind && c.rev == b.Revision()) return c.p;
  }
  // Not built: its spans are made without keeping them. The style they are drawn in changes
  // neither their text nor the source it maps to.
  sb.block = index;
  sb.fade = fadeFn{};
  sb.notes = [this](std::string_view label) { return noteNumber(label); };
  sb.build(made, spanStyle{});
  return made;
}

std::string viewState::paraText(int index) {
  para made;
  const para& p = paraFor(index, made);
  std::string out;
  for (const piece& pc : p.pieces) out += pc.spans->text();
  return out;
}

void viewState::shownTexts(int index, std::vector<shownText>& out) {
  const parser::Block& b = doc->Block(index);
  auto recorded = [&](int line, std::string text) { out.push_back(shownText{true, elemInfo{0, index, line}, std::move(text)}); };
  switch (b.Kind) {
    case parser::Paragraph:
      if (const std::vector<parser::Inline>& in = doc->Inlines(index); imagesOnly(in)) {
        // A picture not shown yet shows its label, or a word for a picture without one.
        for (size_t i = 0; i < in.size();) {
          const parser::Inline& x = in[i];
          const size_t next = x.Next > static_cast<int64_t>(i) ? static_cast<size_t>(x.Next) : i + 1;
          if (x.Kind == parser::InlineImage) {
            std::shared_ptr<imageEntry> entry = o->LoadImage && !x.Pending ? o->images.find(x.Dest) : nullptr;
            bool shown = false;
            if (entry != nullptr) {
              std::lock_guard<std::mutex> lock(entry->mu);
              shown = entry->src != nullptr;
            }
            if (!shown) {
              std::string label = parser::PlainText(std::vector<parser::Inline>(
                  in.begin() + static_cast<std::ptrdiff_t>(i) + 1, in.begin() + static_cast<std::ptrdiff_t>(next)));
              out.push_back(shownText{false, {}, label.empty() ? l10n::Builtin().Format(locale, "image") : label});
            }
          }
          i = next;
        }
        return;
      }
      recorded(-1, paraText(index));
      return;
    case parser::Heading:
    case parser::TableCell:
      recorded(-1, paraText(index));
      return;
    case parser::CodeBlock: {
      auto it = o->Code.find(std::string(b.Language()));
      const CodeRenderer* r = it != o->Code.end() ? &it->second : (o->CodeBlock ? &o->CodeBlock : nullptr);
      if (r != nullptr && *r) return;  // the caller's drawing shows what it shows
      const int n = doc->LineCount(index);
      for (int first = 0; first < std::max(n, 1); first += kChunkLines) {
        std::string text;
        for (int k = first; k < std::min(first + kChunkLines, n); k++) {
          if (k != first) text += '\n';
          text += doc->Line(index, k).first;
        }
        recorded(first, text.empty() ? " " : text);  // a chunk of empty lines keeps its height
      }
      return;
    }
    case parser::HTMLBlock:
      if (!o->HTML) recorded(0, rawText(index));
      return;
    case parser::MathBlock:
      if (!o->Math) recorded(0, rawText(index));
      return;
    case parser::ThematicBreak:
    case parser::FootnoteDefinition:
      return;
    default:
      break;
  }
  // Quotes, lists and their items, tables and their rows show their children.
  const int end = std::min(b.Next, doc->Len());
  for (int c = index + 1; c < end; c = std::max(doc->Block(c).Next, c + 1)) shownTexts(c, out);
}

std::vector<ui::SelectedText> viewState::filled(const std::vector<ui::SelectedText>& sel) {
  filledRecords.clear();
  if (tops.empty() || sel.empty()) return fillChunks(sel);
  const int64_t n = static_cast<int64_t>(tops.size());
  std::vector<ui::SelectedText> out;
  out.reserve(sel.size());
  std::vector<shownText> shown;
  // Made-up identities for the texts put in: far from any element's.
  uint64_t next = 0xf1f1000000000000ull;
  auto fill = [&](int64_t from, int64_t to) {
    for (int64_t k = std::max<int64_t>(from, 0); k < std::min(to, n); k++) {
      if (builtTop[static_cast<size_t>(k)] != 0) continue;
      shown.clear();
      shownTexts(tops[static_cast<size_t>(k)].c, shown);
      for (shownText& t : shown) {
        const uint64_t id = next++;
        if (t.recorded) {
          t.rec.id = id;
          filledRecords.push_back(t.rec);
        }
        const int64_t runes = runeCount(t.text);
        out.push_back(ui::SelectedText{id, std::move(t.text), 0, runes});
      }
    }
  };
  // Pieces come in tree order: between two of them lie the blocks of the parts between theirs.
  int64_t at = -2;
  for (const ui::SelectedText& p : sel) {
    const int64_t t = p.ID == startID ? -1 : p.ID == endID ? n : topOf(p.ID);
    if (at > -2 && t > at + 1) fill(at + 1, t);
    at = std::max(at, t);
    if (p.ID != startID && p.ID != endID) out.push_back(p);
  }
  return fillChunks(out);
}

std::vector<ui::SelectedText> viewState::fillChunks(const std::vector<ui::SelectedText>& sel) {
  if (lazyCodes.empty()) return sel;
  // Where a piece lies in a code block drawn with chunks built near the view: the block's
  // state and the chunk (−1 for the empty text before them, the count of chunks for the one
  // after). Between two pieces of one block lie the chunks between theirs.
  struct place {
    codeState* cs = nullptr;
    int block = 0;
    int64_t chunk = 0;
  };
  auto placeOf = [&](uint64_t id) {
    for (const auto& [index, cs] : lazyCodes) {
      if (id == cs->startID) return place{cs, index, -1};
      if (id == cs->endID) return place{cs, index, static_cast<int64_t>(cs->chunks.size())};
    }
    if (const elemInfo* r = record(id); r != nullptr && r->line >= 0)
      for (const auto& [index, cs] : lazyCodes)
        if (r->block == index) return place{cs, index, r->line / kChunkLines};
    return place{};
  };
  std::vector<ui::SelectedText> out;
  out.reserve(sel.size());
  uint64_t next = 0xf2f2000000000000ull;
  place at;
  for (const ui::SelectedText& p : sel) {
    const place now = placeOf(p.ID);
    if (now.cs != nullptr && now.cs == at.cs) {
      const int64_t to = std::min<int64_t>(now.chunk, static_cast<int64_t>(now.cs->chunks.size()));
      for (int64_t j = std::max<int64_t>(at.chunk + 1, 0); j < to; j++) {
        const codeChunk& ch = now.cs->chunks[static_cast<size_t>(j)];
        if (ch.builtFrame == frame) continue;
        const uint64_t id = next++;
        filledRecords.push_back(elemInfo{id, now.block, static_cast<int>(j) * kChunkLines});
        std::string text = chunkText(*now.cs, static_cast<size_t>(j));
        const int64_t runes = runeCount(text);
        out.push_back(ui::SelectedText{id, std::move(text), 0, runes});
      }
    }
    if (now.cs != nullptr) at = now;
    if (now.cs == nullptr || (p.ID != now.cs->startID && p.ID != now.cs->endID)) out.push_back(p);
  }
  return out;
}

// ==== Plain text ====

std::string_view viewState::separator(const elemInfo& prev, const elemInfo& cur) const {
  if (prev.block == cur.block) return "\n";
  const int n = doc->Len();
  auto valid = [&](int b) { return b >= 0 && b < n; };
  if (!valid(prev.block) || !valid(cur.block)) return "\n\n";
  const parser::Block& pb = doc->Block(prev.block);
  const parser::Block& cb = doc->Block(cur.block);
  if (pb.Kind == parser::TableCell && cb.Kind == parser::TableCell) return pb.Parent == cb.Parent ? "\t" : "\n";
  // The list of a block: the nearest block at or above it that is a list, or the root.
  auto listOf = [&](int b) {
    for (; b > 0 && b < n; b = doc->Block(b).Parent)
      if (doc->Block(b).Kind == parser::List) return b;
    return 0;
  };
  const int lc = listOf(cb.Parent), lp = listOf(pb.Parent);
  if (lc != 0 && doc->Block(lc).Tight && lp == lc) return "\n";
  if (lp != 0 && doc->Block(lp).Tight) {
    for (int b = cb.Parent; b > 0 && b < n; b = doc->Block(b).Parent)
      if (b == lp) return "\n";
  }
  return "\n\n";
}

std::string viewState::copyText(const std::vector<ui::SelectedText>& sel) { return joinText(filled(sel)); }

std::string viewState::joinText(const std::vector<ui::SelectedText>& sel) const {
  // The first record of every element, so that selecting everything stays linear.
  std::unordered_map<uint64_t, const elemInfo*> byID;
  byID.reserve(elems.size());
  for (const elemInfo& e : elems) byID.try_emplace(e.id, &e);
  for (const elemInfo& e : filledRecords) byID.try_emplace(e.id, &e);
  std::string out;
  elemInfo prev;
  for (size_t k = 0; k < sel.size(); k++) {
    auto it = byID.find(sel[k].ID);
    const elemInfo* r = it != byID.end() ? it->second : nullptr;
    if (k > 0) out += r != nullptr ? separator(prev, *r) : std::string_view("\n");
    out += runeSlice(sel[k].Text, sel[k].Start, sel[k].End);
    prev = r != nullptr ? *r : elemInfo{};
  }
  return out;
}

// ==== Markdown ====

int64_t viewState::srcAt(const elemInfo& r, int64_t offset, bool atEnd) {
  if (r.block < 0 || r.block >= doc->Len()) return 0;
  const parser::Block& b = doc->Block(r.block);
  const std::string_view src = doc->Source();
  if (b.Kind == parser::CodeBlock || b.Kind == parser::HTMLBlock || b.Kind == parser::MathBlock) {
    const int n = doc->LineCount(r.block);
    for (int i = std::max(r.line, 0); i < n; i++) {
      auto [text, at] = doc->Line(r.block, i);
      const int64_t j = runeCount(text);
      if (j < offset && i != n - 1) {
        offset -= j + 1;  // the line and its line feed
        continue;
      }
      // Spaces the parser put in for a tab are shown but have no bytes of their own.
      size_t pad = 0;
      const std::string_view rest = cut(src, at, static_cast<int64_t>(src.size()));
      while (pad < text.size() && text[pad] == ' ' && !rest.starts_with(std::string_view(text).substr(pad))) pad++;
      int64_t p = std::clamp<int64_t>(at, 0, static_cast<int64_t>(src.size()));
      for (int64_t k = std::max<int64_t>(0, offset - static_cast<int64_t>(pad)); k > 0 && p < static_cast<int64_t>(src.size());
           k--) {
        p++;
        while (p < static_cast<int64_t>(src.size()) && continuation(src[static_cast<size_t>(p)])) p++;
      }
      return p;
    }
    return b.Start;
  }
  // A paragraph, heading or cell maps through its runs, built or not; one without any text
  // (an empty cell) has none, and stands at its start.
  if (!hasInlines(b.Kind)) return b.Start;
  para made;
  const para& p = paraFor(r.block, made);
  if (p.marks.empty()) return b.Start;
  return p.sourceAt(src, offset, atEnd);
}

std::string viewState::openAt(int index, int64_t pos) {
  if (index <= 0 || index >= doc->Len() || !hasInlines(doc->Block(index).Kind)) return {};
  const std::string_view src = doc->Source();
  const std::vector<parser::Inline>& in = doc->Inlines(index);
  std::string out;
  for (size_t i = 0; i < in.size(); i++) {
    const parser::Inline& x = in[i];
    if (!(x.Start < pos && pos < x.End)) continue;
    if (x.Kind == parser::InlineCode) {
      out += cut(src, x.Start, x.Start + ticksAt(src, x.Start));
    } else if (wraps(x.Kind) && x.Next > static_cast<int64_t>(i + 1) && i + 1 < in.size()) {
      out += cut(src, x.Start, in[i + 1].Start);
    }
  }
  return out;
}

std::string viewState::closeSyntax(const std::vector<parser::Inline>& in, size_t i) const {
  const std::string_view src = doc->Source();
  const parser::Inline& x = in[i];
  if (x.Kind == parser::InlineCode) {
    const int64_t n = ticksAt(src, x.Start);
    return std::string(cut(src, x.End - n, x.End));
  }
  if (!wraps(x.Kind) || x.Next <= static_cast<int64_t>(i + 1) || i + 1 >= in.size()) return {};
  size_t last = i + 1;
  for (size_t c = i + 1; c < in.size() && static_cast<int64_t>(c) < x.Next;) {
    last = c;
    const size_t next = static_cast<size_t>(in[c].Next);
    if (next <= c) break;
    c = next;
  }
  return std::string(cut(src, in[last].End, x.End));
}

std::string viewState::closeAt(int index, int64_t pos) {
  if (index <= 0 || index >= doc->Len() || !hasInlines(doc->Block(index).Kind)) return {};
  const std::vector<parser::Inline>& in = doc->Inlines(index);
  std::vector<std::string> parts;
  for (size_t i = 0; i < in.size(); i++) {
    if (!(in[i].Start < pos && pos < in[i].End)) continue;
    std::string s = closeSyntax(in, i);
    if (!s.empty()) parts.push_back(std::move(s));
  }
  std::string out;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) out += *it;
  return out;
}

std::string viewState::copyMarkdown(const std::vector<ui::SelectedText>& sel) {
  if (sel.empty()) return std::string(doc->Source());
  return sourceOf(filled(sel));
}

std::string viewState::sourceOf(const std::vector<ui::SelectedText>& sel) {
  const std::string_view src = doc->Source();
  if (sel.empty()) return std::string(src);
  const ui::SelectedText& first = sel.front();
  const ui::SelectedText& last = sel.back();
  const elemInfo* fr = record(first.ID);
  const elemInfo* lr = record(last.ID);
  if (fr == nullptr || lr == nullptr || fr->block < 0 || fr->block >= doc->Len() || lr->block < 0 ||
      lr->block >= doc->Len())
    return joinText(sel);
  int64_t lo = srcAt(*fr, first.Start, false);
  int64_t hi = srcAt(*lr, last.End, true);
  const parser::Block& fb = doc->Block(fr->block);
  const parser::Block& lb = doc->Block(lr->block);

  const bool whole = first.Start == 0 && fr->line <= 0;
  const bool same = fr->block == lr->block;
  bool full = last.End >= runeCount(last.Text);
  if (lb.Kind == parser::CodeBlock) full = full && lr->line + kChunkLines >= doc->LineCount(lr->block);

  if (whole) {
    switch (fb.Kind) {
      case parser::TableCell:
        // Only a row copied from its first cell on takes its leading pipe.
        if (fr->block == fb.Parent + 1 && !same) lo = lineStartAt(src, lo);
        break;
      case parser::CodeBlock:
        if (fb.Fenced && full && same) lo = lineStartAt(src, fb.Start);
        break;
      default:
        lo = lineStartAt(src, fb.Start);  // heading, quote and list markers come along
    }
  }
  if (full) {
    const int64_t lastByte = std::max<int64_t>(lb.Start, lb.End - 1);
    switch (lb.Kind) {
      case parser::TableCell:
        if (lb.Next == doc->Block(lb.Parent).Next && !same) hi = lineEndAt(src, hi);
        break;
      case parser::CodeBlock:
        if (lb.Fenced && !lb.Open && whole && same) hi = lb.End;
        break;
      default:
        hi = lineEndAt(src, lastByte);
    }
  }
  const int64_t a = std::min(lo, hi), b = std::max(lo, hi);
  return openAt(fr->block, a) + std::string(cut(src, a, b)) + closeAt(lr->block, b);
}

transfer::Data viewState::copyData(const std::vector<ui::SelectedText>& sel) {
  const std::vector<ui::SelectedText> all = filled(sel);
  std::string text = joinText(all);
  std::string md = sel.empty() ? std::string(doc->Source()) : sourceOf(all);
  parser::Document d = parser::New(doc->Extensions());
  d.Set(md);
  std::string html = std::string(kMeta) + d.HTML();
  return transfer::New(transfer::NewItem(transfer::Bytes(transfer::kPlainText, text),
                                         transfer::Bytes(transfer::kHTML, html),
                                         transfer::Bytes(transfer::kMarkdown, md)));
}

}  // namespace kivo::markdown
