#include "kivo/ui/markdown/spans.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/strings.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace kivo::markdown {

namespace {

using parser::Inline;

bool isTrailByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// ASCII punctuation that a backslash escapes.
bool isEscapable(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

int64_t leadByteCount(std::string_view s) {
  int64_t n = 0;
  size_t i = 0;
  // Eight bytes without a high bit are eight lead bytes: text is mostly ASCII.
  for (uint64_t w; i + 8 <= s.size(); i += 8) {
    std::memcpy(&w, s.data() + i, 8);
    if ((w & 0x8080808080808080ull) == 0) {
      n += 8;
      continue;
    }
    for (size_t k = i; k < i + 8; k++)
      if (!isTrailByte(s[k])) n++;
  }
  for (; i < s.size(); i++)
    if (!isTrailByte(s[i])) n++;
  return n;
}

std::string itoa(int64_t n) { return std::to_string(n); }

// Where a code span's content begins in the source: past the opening backticks, and past the
// one space that the parser strips when the content is padded on both sides.
std::pair<int64_t, int64_t> codeRange(std::string_view src, const Inline& x) {
  int64_t k = 0;
  while (x.Start + k < x.End && src[static_cast<size_t>(x.Start + k)] == '`') k++;
  int64_t start = x.Start + k;
  int64_t closing = x.End - k;
  int64_t text = static_cast<int64_t>(x.Text.size());
  if (closing - start == text + 2 && start < closing && src[static_cast<size_t>(start)] == ' ') start++;
  int64_t end = std::min(closing, start + text);
  if (end < start) end = start;
  return {start, end};
}

// Past at most two opening characters of a math span ("$", "(", "[" and backslash).
int64_t mathStart(std::string_view src, const Inline& x) {
  int64_t s = x.Start;
  for (int i = 0; i < 2 && s < x.End; i++) {
    char c = src[static_cast<size_t>(s)];
    if (c != '$' && c != '(' && c != '[' && c != '\\') break;
    s++;
  }
  return s;
}

bool sameBytes(std::string_view src, int64_t start, int64_t end, std::string_view text) {
  if (start < 0 || end > static_cast<int64_t>(src.size()) || end - start != static_cast<int64_t>(text.size()))
    return false;
  return src.substr(static_cast<size_t>(start), text.size()) == text;
}

// Stops at the first rune that is no space: a long paragraph's text is mostly read no further
// than its first letter.
bool allSpace(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const base::utf8::Decoded d = base::utf8::DecodeRune(s.substr(i));
    if (!base::unicode::IsSpace(d.rune)) return false;
    i += static_cast<size_t>(d.size);
  }
  return true;
}

const char* const kKnownTags[] = {"b",    "i",    "s",    "u",     "br",     "em",    "kbd",   "sub", "sup",
                                  "del",  "ins",  "code", "mark",  "samp",   "small", "strike", "strong"};

}  // namespace

// ==== Building ====

namespace {

// Lists shorter than this, over fewer source bytes, are built whole each time, and keep
// nothing to resume from.
constexpr size_t kResumeInlines = 32;
constexpr int64_t kResumeBytes = 512;
// What the alignment of a text with its source looks ahead of a point: the longest character
// reference, and an escape's second byte.
constexpr int64_t kAlignAhead = 64;

bool sameInline(const Inline& a, const Inline& b) {
  return a.Kind == b.Kind && a.Start == b.Start && a.End == b.End && a.Next == b.Next && a.Auto == b.Auto &&
         a.Display == b.Display && a.Pending == b.Pending && a.Text == b.Text && a.Dest == b.Dest && a.Title == b.Title;
}

}  // namespace

void spanBuilder::build(para& out, const spanStyle& base, bool resume) {
  p = &out;
  out.width = 0;
  out.measured = false;
  in = &d->Inlines(block);
  const std::vector<Inline>& list = *in;
  html.clear();
  style = base;
  linkIndex = -1;
  noted_ = false;
  grows_ = nullptr;

  const bool keep = !fade && !list.empty() &&
                    (list.size() >= kResumeInlines || list.back().End - list.front().Start >= kResumeBytes);
  // The first inline that reads otherwise than in the last build, and the last point before it.
  size_t same = 0;
  const resumePoint* from = nullptr;
  if (resume && keep) {
    const size_t n = std::min(list.size(), out.built.size());
    while (same < n && sameInline(list[same], out.built[same])) same++;
    // The same inlines, without a footnote reference whose number may have moved, build the same.
    if (same == list.size() && same == out.built.size() && !out.points.empty() && !out.noted) return;
    auto it = std::upper_bound(out.points.begin(), out.points.end(), same,
                               [](size_t at, const resumePoint& r) { return at < static_cast<size_t>(r.inl); });
    if (it != out.points.begin()) from = &*(it - 1);
  }
  // The last inline, a top-level text read byte for byte from its source then and now, that
  // only grew at its end: its run, the last, goes on with the bytes it gained.
  if (from != nullptr && same == static_cast<size_t>(from->inl) && same + 1 == list.size() &&
      same + 1 == out.built.size() && !out.noted && growLast(out, list[same], out.built[same])) {
    out.points.resize(static_cast<size_t>(from - out.points.data()) + 1);
    html = from->html;
    return;
  }
  // A top-level text that only grew at its end, aligned with its source now as it was then,
  // goes on from the last point of its alignment that looked at none of its old end.
  alignFrom_ = nullptr;
  if (from != nullptr && same == static_cast<size_t>(from->inl) && out.alignedInl == from->inl && same < list.size() &&
      same < out.built.size()) {
    const Inline& x = list[same];
    const Inline& was = out.built[same];
    std::string_view src = d->Source();
    if (x.Kind == parser::InlineText && was.Kind == parser::InlineText && x.Start == was.Start && x.End >= was.End &&
        !sameBytes(src, x.Start, x.End, x.Text)) {
      // The decoded text may differ at its old end (a reference cut by the last append is
      // whole now): the points that looked at none of that difference stand.
      const int64_t n = static_cast<int64_t>(base::strings::SharedPrefix(x.Text, was.Text)), m = was.End - was.Start;
      auto it = std::find_if(out.aligned.rbegin(), out.aligned.rend(), [&](const alignPoint& a) {
        return a.i + kAlignAhead <= n && a.j + kAlignAhead <= m;
      });
      if (it != out.aligned.rend()) {
        out.aligned.resize(static_cast<size_t>(out.aligned.rend() - it));
        alignFrom_ = &out.aligned.back();
      }
    }
  }
  int first = 0;
  if (from != nullptr) {
    first = from->inl;
    size_t pieces = from->pieces, marks = from->marks;
    tailAt tail = from->tail;
    int64_t runes = from->runes;
    if (alignFrom_ != nullptr) {
      pieces = alignFrom_->pieces;
      tail = alignFrom_->tail;
      marks = alignFrom_->marks;
      runes = alignFrom_->runes;
    }
    out.pieces.resize(pieces);
    if (!out.pieces.empty()) out.pieces.back().spans->cut(tail.spans, tail.bytes, tail.runes);
    out.marks.resize(marks);
    out.runes = runes;
    out.fading = from->fading;
    html = from->html;
    // The point before the inline stands when the build goes on inside it.
    out.points.resize(static_cast<size_t>(from - out.points.data()) + (alignFrom_ != nullptr ? 1 : 0));
  } else {
    same = 0;
    out.pieces.clear();
    out.marks.clear();
    out.runes = 0;
    out.fading = false;
    out.points.clear();
  }
  if (alignFrom_ == nullptr) {
    out.alignedInl = -1;
    out.aligned.clear();
  }
  for (int i = first; i < static_cast<int>(list.size());) {
    const Inline& x = list[static_cast<size_t>(i)];
    const int next = x.Next > i ? static_cast<int>(x.Next) : i + 1;
    recordAlign_ = false;
    if (keep && !noted_) {
      if (alignFrom_ != nullptr) {
        recordAlign_ = true;
        inlines(i, next, base);
        alignFrom_ = nullptr;
        i = next;
        continue;
      }
      resumePoint& r = out.points.emplace_back();
      r.inl = i;
      r.pieces = out.pieces.size();
      r.tail = tail();
      r.marks = out.marks.size();
      r.runes = out.runes;
      r.fading = out.fading;
      r.html = html;
      if (x.Kind == parser::InlineText) {
        recordAlign_ = true;
        if (alignFrom_ == nullptr) {
          out.alignedInl = i;
          out.aligned.clear();
        }
      }
    }
    inlines(i, next, base);
    alignFrom_ = nullptr;
    i = next;
  }
  recordAlign_ = false;
  out.noted = noted_;
  if (keep) {
    // The inlines after the same ones are taken over in place: a text that grew at its end
    // copies only what it gained.
    out.built.resize(list.size());
    for (size_t i = same; i < list.size(); i++) {
      Inline& b = out.built[i];
      const Inline& x = list[i];
      b.Text.resize(base::strings::SharedPrefix(b.Text, x.Text));
      b.Text.append(x.Text, b.Text.size());
      b.Dest = x.Dest;
      b.Title = x.Title;
      b.Start = x.Start;
      b.End = x.End;
      b.Next = x.Next;
      b.Kind = x.Kind;
      b.Auto = x.Auto;
      b.Display = x.Display;
      b.Pending = x.Pending;
    }
  } else {
    out.built.clear();
    out.points.clear();
  }
}

bool spanBuilder::growLast(para& out, const Inline& x, Inline& was) {
  if (x.Kind != parser::InlineText || was.Kind != parser::InlineText || x.Start != was.Start || x.End <= was.End ||
      was.Text.empty() || x.Next != was.Next || x.Auto != was.Auto || x.Display != was.Display ||
      x.Pending != was.Pending || x.Dest != was.Dest || x.Title != was.Title)
    return false;
  std::string_view src = d->Source();
  // Both read their source byte for byte: the bytes the old text stood for are the same now.
  if (was.End - was.Start != static_cast<int64_t>(was.Text.size()) || !sameBytes(src, x.Start, x.End, x.Text) ||
      std::memcmp(x.Text.data(), was.Text.data(), was.Text.size()) != 0)
    return false;
  // Its run is the last one made, in a plain piece.
  if (out.marks.empty() || out.pieces.empty() || out.pieces.back().link != -1 || out.pieces.back().spans->empty())
    return false;
  runMark& m = out.marks.back();
  if (m.src != was.Start || m.end != was.End || !m.exact) return false;
  const std::string_view more = std::string_view(x.Text).substr(was.Text.size());
  out.pieces.back().spans->grow(more);
  m.end = x.End;
  out.runes += leadByteCount(more);
  was.Text.append(more);
  was.End = x.End;
  out.alignedInl = static_cast<int>(&was - out.built.data());
  out.aligned.clear();
  return true;
}

void spanBuilder::inlines(int first, int end, const spanStyle& st) {
  const std::vector<Inline>& list = *in;
  std::string_view src = d->Source();
  for (int i = first; i < end && i < static_cast<int>(list.size());) {
    const Inline& x = list[static_cast<size_t>(i)];
    const int next = x.Next > i ? static_cast<int>(x.Next) : i + 1;
    const int link = st.inLink ? linkIndex : -1;
    switch (x.Kind) {
      case parser::InlineText: {
        spanStyle s = htmlStyle(st);
        if (sameBytes(src, x.Start, x.End, x.Text))
          add(x.Text, x.Start, x.End, true, link, s);
        else
          addAligned(x.Text, x.Start, x.End, link, s);
        break;
      }
      case parser::InlineSoftBreak:
        add(" ", x.Start, x.End, false, link, st);
        break;
      case parser::InlineLineBreak:
        add("\n", x.Start, x.End, false, link, st);
        break;
      case parser::InlineCode: {
        spanStyle s = htmlStyle(st);
        s.code = true;
        auto [start, stop] = codeRange(src, x);
        add(x.Text, start, stop, sameBytes(src, start, stop, x.Text), link, s);
        break;
      }
      case parser::InlineEmphasis: {
        spanStyle s = st;
        s.italic = true;
        inlines(i + 1, next, s);
        break;
      }
      case parser::InlineStrong: {
        spanStyle s = st;
        s.weight = th->StrongWeight;
        if (st.color.A == 0 && !st.inLink && th->Strong != th->Text) s.color = th->Strong;
        inlines(i + 1, next, s);
        break;
      }
      case parser::InlineStrikethrough: {
        spanStyle s = st;
        s.strike = true;
        inlines(i + 1, next, s);
        break;
      }
      case parser::InlineLink: {
        if (st.inLink) {
          inlines(i + 1, next, st);
          break;
        }
        int saved = linkIndex;
        linkIndex = i;
        spanStyle s = st;
        s.color = ui::Color();
        s.inLink = true;
        s.pendingLink = x.Pending;
        inlines(i + 1, next, s);
        linkIndex = saved;
        break;
      }
      case parser::InlineImage: {
        std::vector<Inline> children(list.begin() + i + 1, list.begin() + next);
        std::string label = parser::PlainText(children);
        spanStyle s = st;
        s.color = th->Muted;
        add("[" + (label.empty() ? std::string("image") : label) + "]", x.Start, x.End, false, link, s);
        break;
      }
      case parser::InlineHTML:
        if (!inlineHTML(x.Text, x.Start, x.End)) add(x.Text, x.Start, x.End, sameBytes(src, x.Start, x.End, x.Text), link, st);
        break;
      case parser::InlineMath: {
        spanStyle s = st;
        s.font = th->CodeFont;
        s.color = th->Muted;
        if (!st.italic) s.size = th->em(th->CodeSize);
        add(x.Text, mathStart(src, x), x.End, false, link, s);
        break;
      }
      case parser::InlineFootnoteRef: {
        int n = notes ? notes(x.Text) : 0;
        spanStyle s = st;
        s.sub = true;
        s.color = th->Link;
        add("[" + (n > 0 ? itoa(n) : x.Text) + "]", x.Start, x.End, false, -(i + 2), s);
        noted_ = true;
        break;
      }
    }
    i = next;
  }
}

void spanBuilder::add(std::string_view text, int64_t start, int64_t end, bool exact, int link, const spanStyle& st) {
  if (text.empty()) return;
  if (!fade) {
    addSpan(text, start, end, exact, link, 1, st);
    return;
  }
  if (!exact) {
    addSpan(text, start, end, false, link, fade(start), st);
    return;
  }
  // Split into runs of one opacity. The opacity only changes where a mark begins, so a run
  // is extended from mark to mark while the opacity stays exactly the same.
  const std::vector<revealMark>& marks = *fade.marks;
  const int64_t n = static_cast<int64_t>(text.size());
  int64_t i = 0;
  while (i < n) {
    const float o = fade(start + i);
    int64_t j = i;
    while (true) {
      auto next = std::upper_bound(marks.begin(), marks.end(), start + j,
                                   [](int64_t off, const revealMark& m) { return off < m.at; });
      j = next == marks.end() ? n : std::clamp<int64_t>(next->at - start, j + 1, n);
      if (j >= n || fade(start + j) != o) break;
    }
    while (j < n && isTrailByte(text[static_cast<size_t>(j)])) j++;
    addSpan(text.substr(static_cast<size_t>(i), static_cast<size_t>(j - i)), start + i, start + j, true, link, o, st);
    i = j;
  }
}

void spanBuilder::addAligned(std::string_view text, int64_t start, int64_t end, int link, const spanStyle& st) {
  std::string_view src = d->Source();
  end = std::min<int64_t>(end, static_cast<int64_t>(src.size()));
  const int64_t n = static_cast<int64_t>(text.size());
  const int64_t m = end - start;
  int64_t i = 0, j = 0;    // text and source positions
  int64_t pi = 0, pj = 0;  // where the pending exact run began
  if (alignFrom_ != nullptr) {
    i = pi = alignFrom_->i;
    j = pj = alignFrom_->j;
    alignFrom_ = nullptr;
  }
  // Only the top-level text being built notes its points, and not the texts inside it.
  const bool record = recordAlign_;
  recordAlign_ = false;
  auto flush = [&] {
    if (i > pi) add(text.substr(static_cast<size_t>(pi), static_cast<size_t>(i - pi)), start + pj, start + j, true, link, st);
  };
  while (true) {
    if (record && i == pi && j == pj && (p->aligned.empty() || p->aligned.back().i < i)) {
      alignPoint& a = p->aligned.emplace_back();
      a.i = i;
      a.j = j;
      a.pieces = p->pieces.size();
      a.tail = tail();
      a.marks = p->marks.size();
      a.runes = p->runes;
    }
    if (i >= n || j >= m) {
      flush();
      // Text longer than its source (a reference that decodes to more bytes) keeps its rest.
      if (i < n) add(text.substr(static_cast<size_t>(i)), start + j, end, false, link, st);
      return;
    }
    char c = src[static_cast<size_t>(start + j)];
    if (c == '\\' && j + 1 < m && isEscapable(src[static_cast<size_t>(start + j + 1)]) &&
        src[static_cast<size_t>(start + j + 1)] == text[static_cast<size_t>(i)]) {
      flush();
      add(text.substr(static_cast<size_t>(i), 1), start + j, start + j + 2, false, link, st);
      i += 1;
      j += 2;
      pi = i;
      pj = j;
      continue;
    }
    if (c == '&') {
      parser::EntityResult e = parser::Entity(src.substr(static_cast<size_t>(start + j), static_cast<size_t>(m - j)));
      if (e.length > 0 && text.substr(static_cast<size_t>(i)).starts_with(e.text)) {
        flush();
        add(e.text, start + j, start + j + e.length, false, link, st);
        i += static_cast<int64_t>(e.text.size());
        j += e.length;
        pi = i;
        pj = j;
        continue;
      }
    }
    if (c == text[static_cast<size_t>(i)]) {
      i++;
      j++;
      continue;
    }
    flush();
    add(text.substr(static_cast<size_t>(i)), start + j, end, false, link, st);
    return;
  }
}

void spanBuilder::addSpan(std::string_view text, int64_t start, int64_t end, bool exact, int link, float opacity,
                          const spanStyle& st) {
  pieceFor(link);
  ui::SpanList& list = *p->pieces.back().spans;
  p->marks.push_back(runMark{p->runes, start, end, exact});
  p->runes += leadByteCount(text);
  // A run of the style and opacity the last span was made or grown with joins it, without
  // making its look again.
  const float asked = opacity;
  if (&list == grows_ && asked == growsOpacity_ && st == growsStyle_ && !isTrailByte(text.front())) {
    list.grow(text);
    return;
  }
  ui::Span s;
  s.Weight = st.weight;
  s.Italic = st.italic;
  s.Underline = st.underline;
  s.Strikethrough = st.strike;
  s.Font = st.font.empty() ? th->Font : st.font;
  float size = st.size != 0 ? st.size : th->FontSize;
  s.Size = size;
  if (st.code) {
    s.Font = th->CodeFont;
    s.Size = th->CodeSize * size;
    s.Background = th->CodeBackground;
    s.Radius = std::max(3.0f, 0.25f * s.Size);
    if (!st.inLink) s.Color = th->Code;
  }
  if (st.sub) s.Size *= 0.75f;
  if (st.mark) s.Background = th->Mark;
  if (st.color.A > 0) s.Color = st.color;
  if (opacity < 1) {
    opacity = std::max(opacity, 0.02f);
    if (s.Color.A == 0) s.Color = st.inLink ? th->Link : th->Text;
    s.Color = s.Color.Alpha(opacity);
    s.Background = s.Background.Alpha(opacity);
    if (fade) p->fading = true;
  }
  const bool joins = s.Background.A == 0 && !s.Underline && !s.WavyUnderline && !s.Strikethrough;
  if (joins && !list.empty() && !isTrailByte(text.front()) && ui::sameLook(list.back(), s)) {
    list.grow(text);
  } else {
    s.Text.assign(text);
    list.push(std::move(s));
  }
  grows_ = joins ? &list : nullptr;
  growsStyle_ = st;
  growsOpacity_ = asked;
}

void spanBuilder::pieceFor(int link) {
  if (!p->pieces.empty() && p->pieces.back().link == link) return;
  p->pieces.push_back(piece{link});
}

tailAt spanBuilder::tail() const {
  if (p->pieces.empty()) return {};
  const ui::SpanList& list = *p->pieces.back().spans;
  return tailAt{list.size(), list.text().size(), list.runes()};
}

// ==== Inline HTML ====

bool spanBuilder::inlineHTML(std::string_view raw, int64_t start, int64_t end) {
  std::string_view t = raw;
  auto trimmed = [](char c) { return c == '<' || c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n'; };
  while (!t.empty() && trimmed(t.front())) t.remove_prefix(1);
  while (!t.empty() && trimmed(t.back())) t.remove_suffix(1);
  size_t cut = t.find_first_of(" \t\n");
  if (cut != std::string_view::npos) t = t.substr(0, cut);
  std::string name(t);
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (std::find(std::begin(kKnownTags), std::end(kKnownTags), name) == std::end(kKnownTags)) return false;
  if (name == "br") {
    // The newline stands for the tag's own bytes, so positions stay in source order.
    add("\n", start, end, false, -1, style);
    return true;
  }
  if (raw.starts_with("</")) {
    for (size_t k = html.size(); k > 0; k--) {
      if (html[k - 1] == name) {
        html.erase(html.begin() + static_cast<std::ptrdiff_t>(k - 1));
        break;
      }
    }
  } else if (!raw.ends_with("/>")) {
    html.push_back(std::move(name));
  }
  return true;
}

spanStyle spanBuilder::htmlStyle(const spanStyle& st) const {
  if (html.empty()) return st;
  spanStyle s = st;
  for (const std::string& t : html) {
    if (t == "b" || t == "strong")
      s.weight = th->StrongWeight;
    else if (t == "i" || t == "em")
      s.italic = true;
    else if (t == "s" || t == "del" || t == "strike")
      s.strike = true;
    else if (t == "u" || t == "ins")
      s.underline = true;
    else if (t == "code" || t == "kbd" || t == "samp")
      s.code = true;
    else if (t == "mark")
      s.mark = true;
    else if (t == "sub" || t == "sup" || t == "small")
      s.sub = true;
  }
  return s;
}

// ==== Queries ====

bool imagesOnly(const std::vector<parser::Inline>& list) {
  bool seen = false;
  for (size_t i = 0; i < list.size();) {
    const Inline& x = list[i];
    switch (x.Kind) {
      case parser::InlineText:
        if (!allSpace(x.Text)) return false;
        break;
      case parser::InlineSoftBreak:
      case parser::InlineLineBreak:
        break;
      case parser::InlineImage:
        seen = true;
        break;
      default:
        return false;
    }
    i = x.Next > static_cast<int64_t>(i) ? static_cast<size_t>(x.Next) : i + 1;
  }
  return seen;
}

int64_t para::sourceAt(std::string_view source, int64_t pos, bool atEnd) const {
  if (marks.empty()) return 0;
  auto it = std::upper_bound(marks.begin(), marks.end(), pos, [](int64_t p, const runMark& m) { return p < m.rune; });
  size_t k = it == marks.begin() ? 0 : static_cast<size_t>(it - marks.begin()) - 1;
  const runMark& m = marks[k];
  if (pos <= m.rune) return atEnd && k > 0 ? marks[k - 1].end : m.src;
  if (!m.exact) return m.end;
  int64_t at = m.src;
  const int64_t limit = std::min<int64_t>(m.end, static_cast<int64_t>(source.size()));
  for (int64_t r = m.rune; r < pos && at < limit; r++) {
    at++;
    while (at < limit && isTrailByte(source[static_cast<size_t>(at)])) at++;
  }
  return at;
}

}  // namespace kivo::markdown
