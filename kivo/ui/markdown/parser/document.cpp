// The document model and its incremental re-parsing.
//
// After an append only the last open top-level block is parsed again; after an edit the parse
// restarts one top-level block before the edit and stops as soon as the new blocks line up
// with the old ones, which are then shifted and reused with their inline caches. While
// streaming, the text shown is cut so that half-written constructs do not flash up in the
// wrong form. When link reference or footnote definitions change, exactly the blocks whose
// inlines used the changed labels lose their caches.
#include "kivo/ui/markdown/parser/document.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <unordered_set>

#include "kivo/ui/markdown/parser/block.h"
#include "kivo/ui/markdown/parser/inline.h"

namespace kivo::parser {

std::string_view String(Kind k) {
  static const char* const names[] = {"root",       "paragraph", "heading", "thematic break",    "code block",
                                      "HTML block", "quote",     "list",    "item",              "table",
                                      "table row",  "table cell", "footnote definition", "math block"};
  return k <= MathBlock ? names[k] : "unknown";
}

std::string_view String(InlineKind k) {
  static const char* const names[] = {"text",          "soft break", "line break", "code",
                                      "emphasis",      "strong",     "strikethrough", "link",
                                      "image",         "HTML",       "math",       "footnote reference"};
  return k <= InlineFootnoteRef ? names[k] : "unknown";
}

std::string_view Block::Language() const {
  std::string_view i = Info();
  size_t e = i.find_first_of(" \t");
  return e == std::string_view::npos ? i : i.substr(0, e);
}

// ---- making ----

Document::Document(parser::Extensions e) : ext(e), inp(std::make_unique<inlineParser>()) { reset(); }
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

Document New(Extensions ext) { return Document(ext); }

void Document::reset() {
  touch(0);
  blocks.clear();
  parser::Block root;
  root.Kind = Root;
  root.Parent = -1;
  root.Next = 1;
  root.textS = -1;
  root.parse.open = true;
  root.parse.lastChild = -1;
  blocks.push_back(std::move(root));
  segs.clear();
  segsSame = 0;
  resume.valid = false;
  defs.clear();
  refs.clear();
  notes.clear();
  restart = 0;
  restartAt = 1;
}

// ---- updating ----

void Document::Set(std::string_view text) {
  if (text == src) return;
  if (text.size() > src.size() && text.substr(0, src.size()) == src) {
    const std::string_view added = text.substr(src.size());
    reserve(added);
    // Copied aside first only when it lies in the source's own buffer, which growing it may move.
    const std::less<const char*> before;
    if (!before(added.data(), src.data()) && before(added.data(), src.data() + src.capacity() + 1)) {
      src += std::string(added);
    } else {
      src += added;
    }
    parseTail();
    return;
  }
  const std::string t(text);
  const size_t oldLen = src.size(), newLen = t.size();
  size_t p = 0;
  while (p < oldLen && p < newLen && src[p] == t[p]) ++p;
  size_t q = 0;
  const size_t maxQ = std::min(oldLen - p, newLen - p);
  while (q < maxQ && src[oldLen - 1 - q] == t[newLen - 1 - q]) ++q;
  Edit(static_cast<int64_t>(p), static_cast<int64_t>(oldLen - q), std::string_view(t).substr(p, newLen - q - p));
}

void Document::Append(std::string_view text) {
  if (text.empty()) return;
  reserve(text);
  src.append(text);
  parseTail();
}

void Document::Edit(int64_t start, int64_t end, std::string_view text) {
  if (start == end && text.empty()) return;
  if (start == end && end == static_cast<int64_t>(src.size())) {
    Append(text);
    return;
  }
  const std::string t(text);
  edit(start, end, t);
}

void Document::reserve(std::string_view text) {
  if (text.size() < 4096) return;
  auto count = [&](char c) {
    size_t n = 0;
    for (const char* p = text.data(), *e = text.data() + text.size();
         (p = static_cast<const char*>(std::memchr(p, c, static_cast<size_t>(e - p)))) != nullptr; ++p) {
      ++n;
    }
    return n;
  };
  // About a block per line, and a table row holds a block per cell besides: growing the arena
  // past the guess would move every block made so far.
  const size_t n = count('\n');
  blocks.reserve(blocks.size() + n + n / 4 + std::min(count('|'), n) + 8);
}

void Document::SetStreaming(bool on) {
  if (on == streaming) return;
  streaming = on;
  // Streaming may hold back bytes that were read as shown (the front of a character, a short
  // marker line, the front lines of a table). The resume point and the short paths of an append
  // take the shown text only to grow, so the open top-level block is read again from its start.
  // The blocks that end before the bytes held back may be the last now, and open: the parse
  // restarts as for an edit there.
  if (on) {
    resume.valid = false;
    const int64_t shown = displayCut();
    if (shown < static_cast<int64_t>(src.size())) {
      int d = 1;
      int64_t ro = 0;
      restartBefore(shown, &d, &ro);
      if (ro < restart) {
        restart = ro;
        restartAt = d;
      }
    }
  }
  parseTail();
}

// ---- reading ----

std::vector<int> Document::Children(int i) const {
  std::vector<int> out;
  const int end = blocks[static_cast<size_t>(i)].Next;
  for (int c = i + 1; c < end && c < Len(); c = blocks[static_cast<size_t>(c)].Next) out.push_back(c);
  return out;
}

bool Document::Footnote(std::string_view label, int* index) const {
  auto it = notes.find(NormalizeLabel(label));
  if (it == notes.end()) return false;
  if (index) *index = it->second;
  return true;
}

int Document::LineCount(int i) const {
  const parser::Block& b = blocks[static_cast<size_t>(i)];
  return b.segB - b.segA;
}

std::string Document::Lines(int i) const {
  const parser::Block& b = blocks[static_cast<size_t>(i)];
  std::string out;
  for (int k = b.segA; k < b.segB; ++k) {
    const seg& s = segs[static_cast<size_t>(k)];
    out.append(static_cast<size_t>(s.pad), ' ');
    out.append(src, static_cast<size_t>(s.start), static_cast<size_t>(s.end - s.start));
    out += '\n';
  }
  return out;
}

std::pair<std::string, int64_t> Document::Line(int i, int n) const {
  const seg& s = segs[static_cast<size_t>(blocks[static_cast<size_t>(i)].segA + n)];
  std::string out(static_cast<size_t>(s.pad), ' ');
  out.append(src, static_cast<size_t>(s.start), static_cast<size_t>(s.end - s.start));
  return {out, s.start};
}

const std::vector<Inline>& Document::Inlines(int i) {
  static const std::vector<Inline> kEmpty;
  parser::Block& b = blocks[static_cast<size_t>(i)];
  if (b.inlOK) return b.inl;
  if (b.Kind != Paragraph && b.Kind != Heading && b.Kind != TableCell) return kEmpty;
  b.inlOK = true;
  touch(i);
  if (!oldInl.empty() && adopt(i)) return b.inl;
  // The tests' reference (healAnew) parses the tail whole, without the ways around a parse.
  if (streaming && i == tail && !inp->healAnew && seamInlines(i, true)) return blocks[static_cast<size_t>(i)].inl;
  if (streaming && i == tail && !inp->healAnew && b.Kind == TableCell && cellInlines(i)) return b.inl;
  // A block that was the streaming tail until now keeps the front of its last list.
  if (seam.at >= 0 && !(streaming && i == tail) && seamInlines(i, false)) return blocks[static_cast<size_t>(i)].inl;
  b.healed = streaming && i == tail;
  if (b.healed) healedAt = i;
  std::vector<std::string> labels;
  std::vector<Inline> list = inp->parse(*this, i, b.healed, &labels);
  parser::Block& bb = blocks[static_cast<size_t>(i)];
  bb.inl = std::move(list);
  bb.labels = std::move(labels);
  bb.rev = ++revs;
  return bb.inl;
}

// Gives block i the inline cache a re-parse removed from an identical block, if there is one.
bool Document::adopt(int i) {
  parser::Block& b = blocks[static_cast<size_t>(i)];
  if (b.segB == b.segA || i == tail || oldInl.empty()) return false;
  const int64_t at0 = segs[static_cast<size_t>(b.segA)].start;
  auto it = std::lower_bound(oldInl.begin(), oldInl.end(), at0, [](const oldInline& o, int64_t v) { return o.at < v; });
  for (; it != oldInl.end() && it->at == at0; ++it) {
    oldInline& o = *it;
    if (o.healed || static_cast<int>(o.segs.size()) != b.segB - b.segA) continue;
    if (!o.sameSource && o.text != contentOf(i).first) continue;
    if (!std::equal(o.segs.begin(), o.segs.end(), segs.begin() + b.segA)) continue;
    // Taken over: the record cannot serve another block, so its lists move.
    b.inl = std::move(o.inl);
    b.labels = std::move(o.labels);
    b.rev = o.rev;
    touch(i);
    o.healed = true;
    o.text.clear();
    return true;
  }
  return false;
}

// ---- the streaming tail ----
//
// The tail's content grows by a few bytes per append, and its healed inline list would cost a
// parse of the whole block each time. So the list is kept in two parts: a front, parsed once,
// that ends at a seam no later text can reach across (see inlineParser::front), and the rest
// after the seam, healed and parsed anew on each append. Their concatenation is exactly the
// list one parse of the whole content gives. The seam moves on once the rest grows long. When
// the block stops being the tail, its plain list is the front and the rest parsed plainly.

namespace {

constexpr int64_t kSeamAhead = 12;  // rest length from which the seam is moved on
constexpr int64_t kSeamKeep = 1;    // bytes the new seam stays behind the end of the content
constexpr int64_t kGlueWindow = 64;  // bytes before the end searched for a seam that is no space

// Bytes the text after a seam that follows no space may begin with (see gluePoint).
constexpr std::array<bool, 256> kGlueAfter = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[static_cast<size_t>(c)] = true;
  for (unsigned char c : std::string_view(" \t\n\r*_~$`\\w:")) t[c] = false;
  return t;
}();

// Whether the seam may stand at q between two bytes of a text with no space there: the text
// before q, parsed alone, and the text from q, parsed as if it began the block, give what one
// parse of both gives, once the piece before q is settled (see inlineParser::piece) and makes
// no extended autolink. So no byte on either side may be a delimiter, a backtick, a backslash
// or a dollar (flanking, runs, escapes, math), the byte before may be no letter or digit, nor
// a byte an address or a scheme, a mail address or an entity goes on through (".", "-", "+",
// ":", "/", "&", "#", "@"), nor "!", nor "]" before a parenthesis (a link, whose "](" the heal's
// front reads as one), and the byte after is no "w", which may begin a "www." that only a space
// lets begin there. An entity before q must decode to no such letter either. A "]" before a
// bracket may stay after the label of a full or collapsed reference: one that closes a bracket
// at the end of the piece leaves the piece unsettled (a label after it may make it another link
// or none), and one that ends a link there stays as it is. 0: no; 1: yes; 2: such a "]" before a
// bracket, which only the parse of the piece tells settled or not (so taken only when there is
// no other place near).
int gluePoint(std::string_view content, int64_t q) {
  static constexpr std::array<bool, 256> before = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view(";,)\"'?=%}{^|>]")) t[c] = true;
    return t;
  }();
  const unsigned char b = static_cast<unsigned char>(content[static_cast<size_t>(q - 1)]);
  const unsigned char a = static_cast<unsigned char>(content[static_cast<size_t>(q)]);
  if (!before[b] || !kGlueAfter[a]) return 0;
  if (b == ']' && a == '(') return 0;
  if (b == ']' && a == '[') {
    // Only after what reads as the label of a full or collapsed reference ("][label]"): a "]"
    // that closes a bracket leaves the piece unsettled, so other places are not worth a parse.
    int64_t k = q - 2;
    while (k >= 0 && k >= q - 40 && content[static_cast<size_t>(k)] != '[' && content[static_cast<size_t>(k)] != ']') --k;
    return k >= 1 && content[static_cast<size_t>(k)] == '[' && content[static_cast<size_t>(k - 1)] == ']' ? 2 : 0;
  }
  if (b == ';') {
    for (int64_t k = q - 2; k >= 0 && k >= q - 40; --k) {
      const char c = content[static_cast<size_t>(k)];
      if (c == ';') break;
      if (c != '&') continue;
      const EntityResult e = Entity(content.substr(static_cast<size_t>(k)));
      if (e.length == q - k && !e.text.empty()) {
        const unsigned char last = static_cast<unsigned char>(e.text.back());
        if (isAlnumASCII(last) || std::string_view(".-+_:/@&#").find(static_cast<char>(last)) != std::string_view::npos) {
          return 0;
        }
      }
      break;
    }
  }
  return 1;
}

// Label lists are nearly always empty: the streaming tail's path swaps them and looks before
// it resizes or walks one, instead of paying for a move or a loop on every append.
void appendLabels(std::vector<std::string>& labels, std::vector<std::string>& more) {
  if (more.empty()) return;
  for (std::string& l : more) {
    if (std::find(labels.begin(), labels.end(), l) == labels.end()) labels.push_back(std::move(l));
  }
}

// Whether the list's last entry is a child of the block itself, found from the entry at base
// (the front's last, also a child of the block).
bool lastAtTop(const std::vector<Inline>& list, size_t base) {
  if (list.size() <= base) return false;
  size_t i = base;
  while (static_cast<size_t>(list[i].Next) < list.size()) i = static_cast<size_t>(list[i].Next);
  return i + 1 == list.size();
}

// Whether the last of the entries from base on that is a child of the block itself ends at the
// source offset end.
bool lastTopEnds(const std::vector<Inline>& list, size_t base, int64_t end) {
  if (list.size() <= base) return false;
  size_t i = base;
  while (static_cast<size_t>(list[i].Next) < list.size()) i = static_cast<size_t>(list[i].Next);
  return list[i].End == end;
}

// Whether the entries from base on end in a text that is a child of the block itself, which a
// text after the seam continues.
bool endsInTopText(const std::vector<Inline>& list, size_t base) {
  return !list.empty() && list.back().Kind == InlineText && lastAtTop(list, base);
}

// Whether the texts the list holds after its first count entries (the last of which is a text
// of length text, which the entries after it may have lengthened) hold an "@". A parse of a
// text with no "@" byte does not look for mail addresses in them, but an "@" that arrives
// later anywhere in the block makes the block's parse look there, for an "@" an entity stands
// for: such texts are not settled while the content has no "@" byte.
bool textsHoldAt(const std::vector<Inline>& list, size_t count, size_t text) {
  for (size_t k = count > 0 ? count - 1 : 0; k < list.size(); ++k) {
    if (list[k].Kind == InlineText && list[k].Text.find('@', k + 1 == count ? text : 0) != std::string::npos) return true;
  }
  return false;
}

// Puts back the space at each end of a code span's text that the span dropped.
void unstrip(std::string& text) {
  text.insert(0, 1, ' ');
  text += ' ';
}

// Bytes that end the content of an open code span where the seam may stand after them (see
// Document::openCodeRest): the heal's trim of trailing markers stops at them, and they split
// no "](" or "~~" that the heal's front looks for.
constexpr std::array<bool, 256> kCodeStop = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[static_cast<size_t>(c)] = true;
  for (unsigned char c : std::string_view(" \t[]!*_~$`\\")) t[c] = false;
  return t;
}();

bool blankByte(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Bytes [a, b) of t, which lie inside it: made without substr's check, on the streaming
// tail's path that takes several on every append.
std::string_view span(std::string_view t, int64_t a, int64_t b) { return {t.data() + a, static_cast<size_t>(b - a)}; }

// Whether t holds a letter, a digit or a byte of a longer character.
bool wordByteIn(std::string_view t) {
  for (char c : t) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u >= 0x80) return true;
  }
  return false;
}

// Bytes that cannot begin, end or change an inline construct when they follow a word made of
// such bytes: no delimiter, bracket, backtick, escape, entity, tag, math, line end, nor the ":"
// of a link scheme or the "@" of a mail address. ("www." is checked apart.)
constexpr bool inertByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80 || c == ' ' || c == '\t' ||
         c == ',' || c == '.' || c == ';' || c == '?' || c == '\'' || c == '"' || c == '-' || c == '/';
}

// 0: not inert; 1: inert; 2: "w", inert unless another follows (with autolinks); 3: a line
// feed, which only ends a line of text (see plainLines).
constexpr std::array<uint8_t, 256> kInert = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[static_cast<size_t>(c)] = inertByte(static_cast<unsigned char>(c)) ? 1 : 0;
  t['w'] = 2;
  t['\n'] = 3;
  return t;
}();

// The last space of [p, p + n), or null. glibc's memrchr passes the words between spaces a
// vector at a time; the C library of the Windows build has none.
const char* lastSpace(const char* p, size_t n) {
#if defined(__GLIBC__)
  return static_cast<const char*>(memrchr(p, ' ', n));
#else
  while (n > 0) {
    if (p[--n] == ' ') return p + n;
  }
  return nullptr;
#endif
}

// Sets of bytes the fast heal of the streaming tail looks for (see Document::healedWord).
constexpr std::array<bool, 256> byteSet(std::string_view bytes, bool alnum) {
  std::array<bool, 256> t{};
  for (unsigned char c : bytes) t[c] = true;
  for (int c = 0; c < 256 && alnum; ++c) t[static_cast<size_t>(c)] = t[static_cast<size_t>(c)] || isAlnumASCII(static_cast<unsigned char>(c)) || c >= 0x80;
  return t;
}
constexpr std::array<bool, 256> kURLByte = byteSet("/:.-_?=#%+,;@!*'", true);  // a destination's, as it is
constexpr std::array<bool, 256> kAfterByte = byteSet(",.;?", false);           // punctuation after a construct
constexpr std::array<bool, 256> kTrimmed = byteSet("*_~`$[", false);           // markers the heal trims

// 1 for the bytes kInert calls inert (1), 0 for the others.
constexpr std::array<uint8_t, 256> kInertOnly = [] {
  std::array<uint8_t, 256> t{};
  for (size_t c = 0; c < 256; ++c) t[c] = kInert[c] == 1 ? 1 : 0;
  return t;
}();

// Whether span is made of inert bytes and line feeds only, and holds no "ww" that may begin
// an autolink: -1 not, 0 with no line feed, 1 with line feeds.
// One pass: the bytes of a streamed tail are looked at by several of these on every append.
int inertLines(std::string_view span, bool autolinks) {
  const size_t n = span.size();
  const uint8_t stop = autolinks ? 2 : 0;
  const unsigned char* u = reinterpret_cast<const unsigned char*>(span.data());
  int lines = 0;
  for (size_t k = 0; k < n; ++k) {
    // Runs of inert bytes are passed four at a time.
    while (k + 4 <= n && (kInertOnly[u[k]] & kInertOnly[u[k + 1]] & kInertOnly[u[k + 2]] & kInertOnly[u[k + 3]])) k += 4;
    if (k == n) break;
    const uint8_t t = kInert[u[k]];
    if (t == 1) continue;
    if (t == 3) {
      lines = 1;
      continue;
    }
    if (t != 2 || (t == stop && k + 1 < n && span[k + 1] == 'w')) return -1;
  }
  return lines;
}

// Whether span is made of inert bytes only, and holds no "ww" that may begin an autolink.
bool inertSpan(std::string_view span, bool autolinks) { return inertLines(span, autolinks) == 0; }

}  // namespace

// Of the places in [at, at + n) (where gluePoint gives 2, after a chain of bracketed labels
// "[x][y]...[z]" before another "[", the last first), the last where the piece of content from
// `from` is likely to be settled: its last label is taken as that of a full or collapsed
// reference to a definition, so that no "]" closes a bracket at its end. The labels of each
// chain are paired from its start as the inline parser pairs them: a label that names a
// definition (or an empty one after a text that does) makes a link of the two, otherwise the
// first stands alone and the next starts again. Only a guess, which spares parses of pieces
// that would not settle (the parse of the piece decides): the last place when the text holds
// anything the guess does not follow (escapes, code, angle brackets, footnote labels, a
// bracket left open), -1 when none is likely.
int64_t Document::settledLabel(std::string_view content, int64_t from, const int64_t* at, size_t n) const {
  // The bytes the scan stops at: brackets, and those it does not follow.
  static constexpr std::array<bool, 256> kStop = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view("[]`<\\")) t[c] = true;
    return t;
  }();
  const int64_t top = at[0];
  std::array<int64_t, 48> ends{};  // ends of chains that pair up, in the window of the places
  size_t m = 0;
  // Whether a label names a definition; the few labels of a chain are met again and again.
  std::array<std::pair<std::string_view, bool>, 8> seen;
  size_t seenCount = 0;
  auto defined = [&](std::string_view label) {
    for (size_t j = 0; j < seenCount; ++j) {
      if (seen[j].first == label) return seen[j].second;
    }
    const std::string key = NormalizeLabel(label);
    const bool d = !key.empty() && refs.count(key) > 0;
    seen[seenCount < seen.size() ? seenCount++ : seen.size() - 1] = {label, d};
    return d;
  };
  bool pending = false;  // a label stands alone, which the next one of its chain may take
  int64_t pendA = 0, pendB = 0, chainEnd = -1;
  for (int64_t k = from; k < top;) {
    const char c = content[static_cast<size_t>(k)];
    if (!kStop[static_cast<unsigned char>(c)]) {
      ++k;
      continue;
    }
    if (c != '[') return top;
    int64_t e = k + 1;
    while (e < top && !kStop[static_cast<unsigned char>(content[static_cast<size_t>(e)])]) ++e;
    if (e == top) break;
    if (content[static_cast<size_t>(e)] != ']') return top;
    if ((ext & ExtFootnotes) && e > k + 1 && content[static_cast<size_t>(k + 1)] == '^') return top;
    if (k != chainEnd) pending = false;
    if (pending) {
      const bool empty = e == k + 1;
      pending = !defined(span(content, empty ? pendA : k + 1, empty ? pendB : e));
    } else {
      pending = true;
    }
    pendA = k + 1;
    pendB = e;
    chainEnd = e + 1;
    if (!pending && chainEnd >= at[n - 1] && m < ends.size()) ends[m++] = chainEnd;
    k = e + 1;
  }
  const auto last = ends.begin() + static_cast<std::ptrdiff_t>(m);
  for (size_t j = 0; j < n; ++j) {
    if (std::find(ends.begin(), last, at[j]) != last) return at[j];
  }
  return -1;
}

bool Document::seamInlines(int i, bool heal) {
  const parser::Block& b = blocks[static_cast<size_t>(i)];
  if ((b.Kind != Paragraph && b.Kind != Heading) || b.segB == b.segA || segs[static_cast<size_t>(b.segA)].cell) return false;
  const int64_t at0 = segs[static_cast<size_t>(b.segA)].start;
  const std::string_view content = contentOf(i).first;
  int64_t lead = 0, end = static_cast<int64_t>(content.size());
  while (lead < end && blankByte(content[static_cast<size_t>(lead)])) ++lead;
  while (end > lead && blankByte(content[static_cast<size_t>(end - 1)])) --end;
  if (lead == end) return false;

  // Take the front of the list the last append left, when the block still begins with it.
  std::vector<Inline> list;
  std::vector<std::string> labels;
  bool have = seam.at == at0 && seam.lead == lead && seam.seam < end;
  if (have && seam.count > 0 && seam.slice >= 0 && seam.slice != b.textS) {
    // The content was one slice of the source when the seam moved and is no longer (a line
    // in a quote or an item, after its marker, came since): the text before the seam is
    // still that of the slice when the lines up to the one holding it follow one another in
    // the source as they did, with nothing standing in front of them.
    int64_t c = 0;
    for (int k = b.segA;; ++k) {
      const seg& sg = segs[static_cast<size_t>(k)];
      if (sg.pad != 0 || sg.start != seam.slice + c) {
        have = false;
        break;
      }
      c += sg.end - sg.start;
      if (c >= seam.seam) break;
      if (k + 1 >= b.segB || src[static_cast<size_t>(seam.slice + c)] != '\n') {
        have = false;
        break;
      }
      ++c;
    }
  } else if (have && seam.count > 0 && seam.slice < 0) {
    // The segments up to the seam are the same, the last may have grown. (Content that was
    // and is one slice from the same start needs no look: the source only grows.)
    // Those that nothing rewrote since the last look are not compared again, so that a
    // block of many lines is not walked on every append.
    const size_t m = seam.segs.size();
    have = m > 0 && static_cast<size_t>(b.segB - b.segA) >= m;
    if (have && !(seam.segA == b.segA && static_cast<size_t>(segsSame) >= static_cast<size_t>(b.segA) + m - 1)) {
      have = std::memcmp(seam.segs.data(), segs.data() + b.segA, (m - 1) * sizeof(seg)) == 0;
    }
    if (have) {
      const seg& now = segs[static_cast<size_t>(b.segA) + m - 1];
      const seg& then = seam.segs.back();
      have = now.start == then.start && now.pad == then.pad && now.end >= then.end;
    }
    if (have) {
      seam.segA = b.segA;
      segsSame = std::numeric_limits<int32_t>::max();
    }
  }
  if (have && seam.kept && plainAppend(i, content, end, heal)) return true;
  if (have && seam.count > 0) {
    if (have && seam.kept) {
      have = seam.keptList.size() >= seam.count && seam.keptLabels.size() >= seam.labels;
      if (have) {
        list.swap(seam.keptList);
        labels.swap(seam.keptLabels);
        list.resize(seam.count);
        if (labels.size() != seam.labels) labels.resize(seam.labels);
        if (seam.code.at >= 0 && seam.code.stripped) unstrip(list.back().Text);
        list.back().Text.resize(seam.text);
        list.back().End = seam.textEnd;
      }
    } else if (have) {
      have = false;
      for (oldInline& o : oldInl) {
        if (o.at != at0 || o.rev != seam.rev || !o.sameSource || o.inl.size() < seam.count || o.labels.size() < seam.labels) continue;
        list = std::move(o.inl);
        labels = std::move(o.labels);
        list.resize(seam.count);
        labels.resize(seam.labels);
        // The front's last text took on the rest's first one.
        if (seam.code.at >= 0 && seam.code.stripped) unstrip(list.back().Text);
        list.back().Text.resize(seam.text);
        list.back().End = seam.textEnd;
        o.sameSource = false;
        o.text.clear();
        have = true;
        break;
      }
    }
  }
  seam.kept = false;
  if (have && seam.code.at >= 0) {
    if (heal && openCodeRest(i, content, end, list)) {
      seam.clean = -1;
      keepSeamInlines(i, std::move(list), std::move(labels), true);
      return true;
    }
    // The span closed, or the heal trims it away, or the block is read as written: the span
    // closes where it stands when a run as long came after the seam, and otherwise the front
    // ends before the run again.
    if (!closeCode(i, content, end, list)) backToMark(seam.code.back, list, labels);
  }
  if (!heal) {
    if (!have || seam.count == 0) {
      seam.at = -1;
      return false;
    }
    std::vector<std::string> used;
    if (!(seam.joins && simplePiece(i, content, seam.seam, end, list))) {
      inp->addressPass = atBefore(content, seam.seam);
      inp->frontJoins = seam.joins;
      inp->piece(*this, i, content, seam.seam, end, false, &list, &used);
      inp->addressPass = false;
      inp->frontJoins = true;
    }
    appendLabels(labels, used);
    // The front stays: a blank line that turns out to be indentation, or a lazy line, lets the
    // block grow again, and its list then begins with the front as the healed one did.
    keepSeamInlines(i, std::move(list), std::move(labels), false);
    seam.clean = -1;
    return true;
  }
  if (!have) {
    // A block met for the first time is parsed whole; its seam moves from the next append on.
    seam.restart();
    if (tailEntries > 8) list.reserve(std::min<size_t>(tailEntries, 64));
    seam.at = at0;
    seam.lead = seam.seam = lead;
  }

  // Moves the seam on to q (see settleSeam). inert: the text up to q holds inert bytes and line
  // feeds only (see inertLines), none of which the heal's front looks for, so that only a link
  // destination still being read takes it in. closed: the text up to q is a piece simplePiece
  // took, and what it found there. joins: the list ends in a text of the block itself.
  auto settle = [&](int64_t q, size_t count, size_t text, int64_t textEnd, bool inert, const healFront::closed* closed = nullptr,
                    bool joins = true) {
    const std::string_view piece = span(content, seam.seam, q);
    if (closed != nullptr) {
      seam.heal.addClosed(piece, seam.seam - lead, *closed);
    } else if (!inert) {
      seam.heal.add(piece, seam.seam - lead);
    } else if (seam.heal.link >= 0) {
      seam.heal.dest.read(piece);
    }
    settleSeam(i, content, q, count, labels.size(), text, textEnd, joins);
  };

  // Moves the seam on to just after a space near the end, when the text up to there is
  // settled: once the rest has grown, and before the rest would be parsed with the heal.
  auto moveSeam = [&] {
    // The text after the new seam must keep a word byte, which the heal's trim of trailing
    // markers stops at: a rest it trims away makes the whole block be parsed again.
    // (Found from the last word byte, so that a long rest with none near its end is read once.)
    int64_t word = end - 1;
    while (word >= seam.seam && !wordByteIn(span(content, word, word + 1))) --word;
    const int64_t top = std::min(end - kSeamKeep, std::max(word, seam.seam));
    int64_t q = top;
    for (int64_t below = q; below > seam.seam;) {
      const char* f = lastSpace(content.data() + seam.seam, static_cast<size_t>(below - seam.seam));
      if (f == nullptr) {
        q = seam.seam;
        break;
      }
      below = f - content.data();
      q = below + 1;
      if (!blankByte(content[static_cast<size_t>(q)])) break;
      q = seam.seam;
    }
    // Text with no space near its end (an address, entities, links one after another) has a
    // place between two bytes that nothing reads across instead, looked for near the end only.
    bool glued = false;
    if (top - q > kSeamAhead) {
      int64_t label = -1;  // the last place after a reference's label, taken when there is no other
      std::array<int64_t, 8> labels2{};  // such places, last first
      size_t labelCount = 0;
      for (int64_t g = top; g > q && g >= top - kGlueWindow; --g) {
        const int p = gluePoint(content, g);
        if (p == 2 && labelCount < labels2.size()) labels2[labelCount++] = g;
        if (p == 1) {
          q = g;
          glued = true;
          break;
        }
      }
      if (!glued && labelCount > 0) label = settledLabel(content, seam.seam, labels2.data(), labelCount);
      if (!glued && label >= 0) {
        q = label;
        glued = true;
      }
    }
    std::vector<std::string> used;
    const size_t base = list.size();
    // The piece's first text goes on the front's last one, which is put back if the piece
    // turns out not to end in a text of the block.
    const size_t frontText = base > 0 ? list[base - 1].Text.size() : 0;
    const int64_t frontEnd = base > 0 ? list[base - 1].End : 0;
    const std::string_view piece = span(content, seam.seam, q);
    bool settled = false, simple = false;
    healFront::closed marks;
    const int plain = base > 0 && seam.joins && q > seam.seam ? inertLines(piece, ext & ExtAutolinks) : -1;
    const bool inert = plain >= 0;
    if (plain == 0) {
      // Plain words after the front's last text only lengthen it.
      list.back().Text.append(piece);
      list.back().End = srcOffset(i, q);
      settled = true;
    } else if (plain > 0) {
      // Those on later lines follow it as line breaks and texts.
      plainLines(i, content, seam.seam, q, list);
      settled = true;
    } else {
      simple = q > seam.seam && seam.joins && simplePiece(i, content, seam.seam, q, list, &marks);
      inp->addressPass = atBefore(content, seam.seam);
      inp->frontJoins = seam.joins;
      settled = simple || (q > seam.seam && inp->piece(*this, i, content, seam.seam, q, true, &list, &used));
      inp->addressPass = false;
      inp->frontJoins = true;
    }
    // A text an entity put an "@" in, while the content up to the new seam holds no "@" byte.
    const bool atLater = settled && (ext & ExtAutolinks) && !atBefore(content, q) && textsHoldAt(list, base, frontText);
    // An extended autolink reads on to a space: before a glued seam it may go on after it.
    bool reads = false;
    for (size_t k = base; glued && settled && k < list.size(); ++k) reads = reads || list[k].Auto;
    // The piece ends in a text of the block, which the rest's first text continues, or in a
    // link whose "]" is the seam's byte before (see gluePoint).
    const bool joins = settled && (seam.joins || list.size() > base) && endsInTopText(list, base > 0 ? base - 1 : 0);
    const bool linkEnds = settled && !joins && glued && content[static_cast<size_t>(q - 1)] == ']' && list.size() > base &&
                          lastTopEnds(list, base > 0 ? base - 1 : 0, srcOffset(i, q));
    if (settled && (reads || atLater || !(joins || linkEnds))) {
      list.resize(base);
      if (base > 0) {
        list[base - 1].Text.resize(frontText);
        list[base - 1].End = frontEnd;
      }
      settled = false;
    }
    if (settled) {
      appendLabels(labels, used);
      settle(q, list.size(), list.back().Text.size(), list.back().End, inert, simple ? &marks : nullptr, joins);
    } else {
      seam.retry = end + kSeamAhead / 2;
    }
  };
  if (have && end - seam.seam > kSeamAhead && end >= seam.retry) moveSeam();

  // Plain words after a front that ends in a text only lengthen that text, and leave the heal
  // nothing to trim or close (unless a link destination before the seam still waits for its
  // end): the list is the front with that text made longer, as plainAppend makes it. Content
  // of plain words only, with no front, is one text.
  const healFront& hf = seam.heal;
  bool clean = false;
  for (bool eager = true;; eager = false) {
    const bool front = seam.count > 0 && seam.joins && list.size() == seam.count && list.back().Kind == InlineText;
    const bool bare = seam.count == 0 && list.empty() && seam.seam == lead;
    if ((front || bare) && !(hf.link >= 0 && hf.linkBracket && !hf.linkOdd && !hf.dest.ended)) {
      const std::string_view words = span(content, seam.seam, end);
      const int plain = inertLines(words, ext & ExtAutolinks);
      if (plain >= 0) {
        if (bare) {
          Inline& t = list.emplace_back();
          t.Kind = InlineText;
          t.Start = srcOffset(i, lead);
          t.Next = 1;
        }
        if (plain == 0) {
          list.back().Text.append(words);
          list.back().End = srcOffset(i, end);
        } else {
          plainLines(i, content, seam.seam, end, list);
        }
        seam.clean = end;
        seam.cleanSegs = b.segB - b.segA;
        keepSeamInlines(i, std::move(list), std::move(labels), true);
        // Plain words from the seam on: the text after it is one word or ends in one, inert.
        if (plain == 0) noteInert(seam.seam);
        return true;
      }
    }
    // The text after the seam is often emphasis, code or a link, open or closed, or words and a
    // marker the heal trims: its entries are made without running the heal (see healedWord).
    // Not for a text with no settled front, which a fresh parse of the block heals as a whole.
    if (seam.count > 0 && seam.joins && list.size() == seam.count &&
        !(hf.link >= 0 && hf.linkBracket && !hf.linkOdd && !hf.dest.ended) && healedWord(i, content, seam.seam, end, hf, list, labels, &clean)) {
      break;
    }
    // Otherwise the rest is parsed with the heal, unless the seam can move on to a space in it
    // first (a block's first words before a construct, a construct and words after it): the
    // text before that space is settled, and the shorter rest may take the ways above.
    if (eager && end >= seam.retry && list.size() == seam.count) {
      const int64_t was = seam.seam;
      moveSeam();
      if (seam.seam != was) continue;
    }
    std::vector<std::string> used;
    inp->addressPass = atBefore(content, seam.seam);
    inp->frontJoins = seam.joins;
    const bool rested = inp->rest(*this, i, content, lead, seam.seam, seam.heal, &list, &used, &clean);
    inp->addressPass = false;
    inp->frontJoins = true;
    if (!rested) {
      // The heal would reach into the front: parse the whole block.
      seam.at = -1;
      return false;
    }
    appendLabels(labels, used);
    if (inp->openCode.at >= 0) {
      enterOpenCode(i, content, end, inp->openCode.at, inp->openCode.len, list, labels.size());
      seam.code.bare = inp->openCode.bare;
    }
    break;
  }
  seam.clean = clean ? end : -1;
  seam.cleanSegs = b.segB - b.segA;
  if (clean) {
    // The rest parsed as written with nothing left open or waiting for text, so its entries
    // are settled up to the start of its last word, where the seam moves at once instead of
    // parsing that text again as a piece: the last word is inert, so the front's last text is
    // the list's last one without it.
    // (Looked for near the end only: a text with no space would be read back to the seam
    // on every append.)
    int64_t q = end;
    const int64_t floor = std::max(seam.seam, end - kGlueWindow);
    while (q > floor && !blankByte(content[static_cast<size_t>(q - 1)])) --q;
    if (q > seam.seam && content[static_cast<size_t>(q - 1)] == ' ' && (seam.joins || list.size() > seam.count) &&
        inertSpan(span(content, q, end), ext & ExtAutolinks)) {
      const Inline& t = list.back();
      const int64_t at = srcOffset(i, q);
      if (t.Start < at && t.Text.size() > static_cast<size_t>(end - q) && !atLater(content, q, list)) {
        settle(q, list.size(), t.Text.size() - static_cast<size_t>(end - q), at, false);
      }
    }
  }
  keepSeamInlines(i, std::move(list), std::move(labels), true);
  return true;
}

// The streaming tail's list when it is a table cell (the last of the row being written), made
// without the heal for the shapes a cell cut short most often has: nothing, plain words, or
// one construct as healedWord makes it after a seam (the cell's start is as good a place for
// an opener as a space). Only for cells that hold no backslash, so that no "\|" stands for a
// "|" and the content is the source as it is.
bool Document::cellInlines(int i) {
  const std::string_view content = contentOf(i).first;
  int64_t lead = 0, end = static_cast<int64_t>(content.size());
  for (int64_t k = 0; k < end; ++k) {
    if (content[static_cast<size_t>(k)] == '\\' || content[static_cast<size_t>(k)] == '|') return false;
  }
  while (lead < end && blankByte(content[static_cast<size_t>(lead)])) ++lead;
  while (end > lead && blankByte(content[static_cast<size_t>(end - 1)])) --end;
  std::vector<Inline> list;
  std::vector<std::string> labels;
  if (lead < end) {
    const std::string_view words = span(content, lead, end);
    bool clean = false;
    if (inertLines(words, ext & ExtAutolinks) == 0) {
      Inline& t = list.emplace_back(words);
      t.Kind = InlineText;
      t.Start = srcOffset(i, lead);
      t.End = srcOffset(i, end);
      t.Next = 1;
    } else if (!healedWord(i, content, lead, end, healFront(), list, labels, &clean)) {
      return false;
    }
  }
  parser::Block& b = blocks[static_cast<size_t>(i)];
  b.inl.swap(list);
  b.labels.swap(labels);
  b.healed = true;
  healedAt = i;
  b.rev = ++revs;
  return true;
}

// Puts the entries of content [from, to), inert bytes and line feeds (see inertSpan), after
// list, whose last entry is a text that the bytes before the first line feed lengthen, as
// the inline parser makes them: a line feed drops the spaces before it (two or more make it a
// hard break) and those and the tabs after it, and the next line's bytes begin a new text.
// content[from] is no white space, so that no space dropped belongs to the text before.
void Document::plainLines(int i, std::string_view content, int64_t from, int64_t to, std::vector<Inline>& list) {
  const int64_t slice = blocks[static_cast<size_t>(i)].textS;  // see simplePiece
  auto off = [&](int64_t k) { return slice >= 0 ? slice + k : srcOffset(i, k); };
  int64_t a = from;
  for (;;) {
    const void* f = std::memchr(content.data() + a, '\n', static_cast<size_t>(to - a));
    const int64_t e = f != nullptr ? static_cast<const char*>(f) - content.data() : to;
    int64_t te = e;
    if (f != nullptr) {
      while (te > a && content[static_cast<size_t>(te - 1)] == ' ') --te;
    }
    if (te > a) {
      if (a > from) {
        Inline& t = list.emplace_back();
        t.Kind = InlineText;
        t.Start = off(a);
        t.Next = static_cast<int64_t>(list.size());
      }
      Inline& t = list.back();
      t.Text.append(content.substr(static_cast<size_t>(a), static_cast<size_t>(te - a)));
      t.End = off(te);
    }
    if (f == nullptr) return;
    Inline& br = list.emplace_back();
    br.Kind = e - te >= 2 ? InlineLineBreak : InlineSoftBreak;
    br.Start = off(e);
    br.End = off(e + 1);
    br.Next = static_cast<int64_t>(list.size());
    a = e + 1;
    while (a < to && (content[static_cast<size_t>(a)] == ' ' || content[static_cast<size_t>(a)] == '\t')) ++a;
  }
}

// The entries of content [from, to), a piece of the streaming tail between its seam and a
// space (or the end of a block that stopped being the tail), put after list (empty, or ending
// in the front's last text, at the top level) as the inline parser makes them, without running it, when the piece is made of plain text (inert
// bytes with no "ww" that may begin an autolink), line feeds, and closed constructs that the
// text around them leaves as they are:
// - one or two "*" or "_" (or two "~" with strikethrough), plain text that begins and ends with
//   an ASCII letter or digit, and a run as long: emphasis, strong emphasis or strikethrough;
// - up to three backticks, code bytes (inert ones and parentheses, no space at either end) and
//   a run as long: a code span;
// - "[", plain text, "](", a destination of URL bytes and ")": a link.
// An opener follows the start, a space or a line feed, and a closer is followed by the end, a
// space, a line feed or punctuation, so that every run flanks one way only and closes the
// opener just before it. Otherwise the list is left as it was and false returned.
bool Document::simplePiece(int i, std::string_view content, int64_t from, int64_t to, std::vector<Inline>& list,
                           healFront::closed* marks) {
  if (!list.empty() && list.back().Kind != InlineText) return false;
  auto at = [&](int64_t k) { return static_cast<unsigned char>(content[static_cast<size_t>(k)]); };
  const bool autolinks = ext & ExtAutolinks;
  auto plain = [&](int64_t k) { return kInert[at(k)] == 1 || (at(k) == 'w' && !(autolinks && k + 1 < to && at(k + 1) == 'w')); };
  // Offsets in content that is one slice of the source are found without a call.
  const int64_t slice = blocks[static_cast<size_t>(i)].textS;
  auto off = [&](int64_t k) { return slice >= 0 ? slice + k : srcOffset(i, k); };
  const unsigned char* u = reinterpret_cast<const unsigned char*>(content.data());
  const size_t base = list.size();
  const size_t frontText = base > 0 ? list.back().Text.size() : 0;
  const int64_t frontEnd = base > 0 ? list.back().End : 0;
  auto fail = [&] {
    list.resize(base);
    if (base > 0) {
      list.back().Text.resize(frontText);
      list.back().End = frontEnd;
    }
    return false;
  };
  bool open = base > 0;  // whether the last entry is a top-level text that plain bytes lengthen
  auto text = [&](int64_t a, int64_t b) {
    if (a >= b) return;
    if (open) {
      list.back().Text.append(span(content, a, b));
      list.back().End = off(b);
      return;
    }
    Inline& t = list.emplace_back(span(content, a, b));
    t.Kind = InlineText;
    t.Start = off(a);
    t.End = off(b);
    t.Next = static_cast<int64_t>(list.size());
    open = true;
  };
  int64_t a = from;  // start of the plain text being read
  int64_t k = from;
  while (k < to) {
    // Runs of inert bytes are passed four at a time.
    while (k + 4 <= to && (kInertOnly[u[k]] & kInertOnly[u[k + 1]] & kInertOnly[u[k + 2]] & kInertOnly[u[k + 3]])) k += 4;
    if (k == to) break;
    const unsigned char c = at(k);
    if (plain(k)) {
      ++k;
      continue;
    }
    if (c == '\n') {
      // As plainLines: the spaces before a line feed are dropped (two or more make a hard
      // break), and the spaces and tabs after it.
      int64_t te = k;
      while (te > a && at(te - 1) == ' ') --te;
      text(a, te);
      Inline& br = list.emplace_back();
      br.Kind = k - te >= 2 ? InlineLineBreak : InlineSoftBreak;
      br.Start = off(k);
      br.End = off(k + 1);
      br.Next = static_cast<int64_t>(list.size());
      open = false;
      a = ++k;
      while (k < to && (at(k) == ' ' || at(k) == '\t')) ++k;
      a = k;
      continue;
    }
    if (c == '[') {
      if (k > from && at(k - 1) != ' ' && at(k - 1) != '\n') return fail();
      int64_t p = k + 1;
      while (p < to && plain(p)) ++p;
      if (p == k + 1 || p + 2 >= to || at(p) != ']' || at(p + 1) != '(') return fail();
      int64_t q = p + 2;
      while (q < to && kURLByte[at(q)]) ++q;
      if (q == p + 2 || q >= to || at(q) != ')') return fail();
      text(a, k);
      const int64_t idx = static_cast<int64_t>(list.size());
      Inline& link = list.emplace_back();
      link.Kind = InlineLink;
      link.Start = off(k);
      link.End = off(q + 1);
      link.Next = idx + 2;
      link.Dest.assign(span(content, p + 2, q));
      if (marks != nullptr) marks->link = p - from;
      Inline& t = list.emplace_back(span(content, k + 1, p));
      t.Kind = InlineText;
      t.Start = off(k + 1);
      t.End = off(p);
      t.Next = idx + 2;
      open = false;
      a = k = q + 1;
      continue;
    }
    const bool code = c == '`';
    if (!(code || c == '*' || c == '_' || (c == '~' && (ext & ExtStrikethrough)))) return fail();
    if (k > from && at(k - 1) != ' ' && at(k - 1) != '\n') return fail();
    int64_t w = k;
    while (w < to && at(w) == c) ++w;
    const int64_t n = w - k;
    if (n > (code ? 3 : 2) || (c == '~' && n != 2)) return fail();
    int64_t p = w;
    if (code) {
      while (p < to && (kInert[at(p)] == 1 || kInert[at(p)] == 2 || at(p) == '(' || at(p) == ')')) ++p;
      if (p == w || at(w) == ' ' || at(p - 1) == ' ') return fail();
    } else {
      while (p < to && plain(p)) ++p;
      if (p == w || !isAlnumASCII(at(w)) || !isAlnumASCII(at(p - 1))) return fail();
    }
    int64_t e = p;
    while (e < to && at(e) == c) ++e;
    if (e - p != n) return fail();
    if (!code && e < to && at(e) != ' ' && at(e) != '\n' && !kAfterByte[at(e)]) return fail();
    text(a, k);
    if (c == '~' && marks != nullptr) marks->tildes = true;
    const int64_t idx = static_cast<int64_t>(list.size());
    Inline& in = code ? list.emplace_back(span(content, w, p)) : list.emplace_back();
    in.Kind = code ? InlineCode : c == '~' ? InlineStrikethrough : n == 1 ? InlineEmphasis : InlineStrong;
    in.Start = off(k);
    in.End = off(e);
    in.Next = idx + (code ? 1 : 2);
    if (!code) {
      Inline& t = list.emplace_back(span(content, w, p));
      t.Kind = InlineText;
      t.Start = off(w);
      t.End = off(p);
      t.Next = idx + 2;
    }
    open = false;
    a = k = e;
  }
  text(a, to);
  return true;
}

// The streaming tail's last line grew by bytes that only lengthen its last text: the rest
// parsed exactly as written and ended in a top-level text (seam.clean), and the added bytes,
// together with the word before them, are inert. Then a parse of the longer content differs
// from the kept list only in that text, so the list is kept instead of parsing the rest again.
// Nothing before the added bytes can read them: no delimiter run ends next to them, no scan
// was left waiting for more text, and no autolink can reach into them.
// Without heal the block has just stopped being the tail: a list parsed exactly as written is
// the plain list as well, and this saves parsing its text after the seam again.
bool Document::plainAppend(int i, std::string_view content, int64_t end, bool heal) {
  const parser::Block& b = blocks[static_cast<size_t>(i)];
  const int64_t from = seam.clean;
  if (from < 0 || from > end || seam.cleanSegs != b.segB - b.segA || seam.keptList.size() < std::max<size_t>(seam.count, 1) ||
      seam.keptLabels.size() < seam.labels || seam.keptList.back().Kind != InlineText ||
      (!seam.joins && seam.keptList.size() <= seam.count)) {
    return false;
  }
  // The word before the added bytes was found inert up to them by the last such append (or by
  // the parse that made the list): only the added bytes are read, and the one before them, with
  // which a "w" may make a "ww". (Whatever blank lies after the word's start, the word the
  // bytes go on is the part after it, inert as well.)
  int64_t word = from;
  if (seam.inert >= 0 && seam.inertRev == seam.rev && seam.inertSeam == seam.seam && seam.inert <= from) {
    word = seam.inert;
    if (!inertSpan(span(content, std::max(word, from - 1), end), ext & ExtAutolinks)) return false;
  } else {
    while (word > seam.seam && !blankByte(content[static_cast<size_t>(word - 1)])) --word;
    if (!inertSpan(span(content, word, end), ext & ExtAutolinks)) return false;
  }
  std::vector<Inline> list = std::move(seam.keptList);
  std::vector<std::string> labels = std::move(seam.keptLabels);
  seam.kept = false;
  Inline& last = list.back();
  last.Text.append(span(content, from, end));
  last.End = srcOffset(i, end);
  keepSeamInlines(i, std::move(list), std::move(labels), heal);
  // A plain list stays the front of the block's next healed one, should it grow again, but is
  // not taken for one itself (as at the end of seamInlines).
  seam.clean = heal ? end : -1;
  noteInert(word);
  return true;
}

void Document::noteInert(int64_t word) {
  seam.inert = seam.clean >= 0 ? word : -1;
  seam.inertSeam = seam.seam;
  seam.inertRev = seam.rev;
}

// The entries of content [from, end), the text after the seam of the streaming tail, put after
// list without running the heal, for the shapes text cut in the middle of markup most often
// has; clean as inlineParser::rest sets it. The seam stands after a space (the front is not
// empty), so that an opener there opens, and each shape holds nothing the heal trims, closes
// or reads on from (no marker at its end, no address, entity or escape) but what it closes
// itself, nor anything that flanks otherwise:
// - one or two "*" or "_" (or two "~" with strikethrough) and a word of ASCII letters and
//   digits: emphasis, strong emphasis or strikethrough, closed by the same run, or by the heal
//   (after a shorter run at the end, which it lengthens);
// - up to three backticks and code bytes (inert ones and parentheses): a code span, closed as
//   emphasis is;
// - "[" and plain text (inert bytes, no "ww"): the bracket is hidden, its text joins the text
//   before it (the front's last), as the heal makes it; with "]" after it, when the document
//   has no definition, both brackets stay in that text;
// - "[", plain text, "](" and a destination of URL bytes: a link, its destination pending when
//   the heal closes it (only when the text before the seam holds an even number of backticks),
//   or closed by ")";
// - plain words, spaces and a run of one marker byte, which the heal trims: the words lengthen
//   the text before them.
// Closed constructs may be followed by punctuation, a text of its own, and lines of plain text
// after it, or by punctuation, plain words on its line and a marker run the heal trims. The
// caller makes sure no link destination from before the seam waits for its end.
bool Document::healedWord(int i, std::string_view content, int64_t from, int64_t end, const healFront& f,
                          std::vector<Inline>& list, std::vector<std::string>& labels, bool* clean) {
  const int64_t slice = blocks[static_cast<size_t>(i)].textS;  // see simplePiece
  auto off = [&](int64_t k) { return slice >= 0 ? slice + k : srcOffset(i, k); };
  auto at = [&](int64_t k) { return static_cast<unsigned char>(content[static_cast<size_t>(k)]); };
  // Plain text: inert bytes with no "ww" that may begin an autolink, and no line feed.
  auto plain = [&](int64_t k) { return kInert[at(k)] == 1 || (at(k) == 'w' && !(k + 1 < end && at(k + 1) == 'w')); };
  auto run = [&](int64_t k, unsigned char c) {
    int64_t e = k;
    while (e < end && at(e) == c) ++e;
    return e - k;
  };
  // What may follow a closed construct, [p, end): nothing, or punctuation, and then maybe
  // spaces, a line feed and lines of plain text (see plainLines); or punctuation, spaces and
  // plain words on its line and a run of one marker byte after a space, which the heal trims
  // with the spaces before it. The end of the text the heal keeps, -1 for none of these.
  auto after = [&](int64_t p) -> int64_t {
    int64_t k = p;
    while (k < end && kAfterByte[at(k)]) ++k;
    if (k == end) return end;
    if (kTrimmed[at(end - 1)]) {
      const unsigned char m = at(end - 1);
      int64_t r = end - 1;
      while (r > k && at(r - 1) == m) --r;
      int64_t e = r;
      while (e > k && (at(e - 1) == ' ' || at(e - 1) == '\t')) --e;
      if (e == r || (k < e && at(k) != ' ')) return -1;
      for (int64_t w = k; w < e; ++w) {
        if (!plain(w)) return -1;
      }
      return e;
    }
    if (k == p) return -1;
    while (k < end && at(k) == ' ') ++k;
    if (k == end || at(k) != '\n') return -1;
    for (++k; k < end; ++k) {
      if (!plain(k) && at(k) != '\n') return -1;
    }
    return end;
  };
  const int64_t base = static_cast<int64_t>(list.size());
  auto add = [&](InlineKind kind, int64_t a, int64_t b, std::string_view text, int64_t next) -> Inline& {
    Inline& in = list.emplace_back(text);
    in.Kind = kind;
    in.Start = off(a);
    in.End = off(b);
    in.Next = next;
    return in;
  };
  // The text after a construct that closed at p up to e (see after), the entries being made.
  auto finish = [&](int64_t p, int64_t e) {
    if (p < e) {
      add(InlineText, p, p, std::string_view(), static_cast<int64_t>(list.size()) + 1);
      plainLines(i, content, p, e, list);
    }
    *clean = p < e && e == end;
    return true;
  };
  // Text [t, e) that lengthens the text before it, or a text of its own from a to e.
  auto lengthen = [&](int64_t a, int64_t t, int64_t e) {
    if (!list.empty() && list.back().Kind == InlineText) {
      list.back().Text.append(span(content, t, e));
      list.back().End = off(e);
    } else {
      add(InlineText, a, e, span(content, t, e), base + 1);
    }
  };
  *clean = false;
  const unsigned char c = at(from);
  if (c == '[') {
    int64_t p = from + 1;
    while (p < end && plain(p)) ++p;
    if (p == from + 1) return false;
    if (p == end) {
      lengthen(from, from + 1, end);
      return true;
    }
    if (at(p) == ']' && p + 1 == end && refs.empty()) {
      // "[", plain text and "]" at the end, with no definition it could name: the brackets
      // stay text, which lengthens the text before them. The label was looked up, so that a
      // definition of it made later (an edit before the block) makes the list be made again.
      std::string key = NormalizeLabel(span(content, from + 1, p));
      if (!key.empty() && std::find(labels.begin(), labels.end(), key) == labels.end()) labels.push_back(std::move(key));
      lengthen(from, from, end);
      return true;
    }
    if (at(p) != ']' || p + 1 >= end || at(p + 1) != '(') return false;
    int64_t q = p + 2;
    while (q < end && kURLByte[at(q)]) ++q;
    const int64_t kept = q < end && at(q) == ')' ? after(q + 1) : end;
    if (kept < 0 || (q < end && at(q) != ')')) return false;
    if (q == end && f.odd) return false;
    const int64_t e = q < end ? q + 1 : end;
    Inline& link = add(InlineLink, from, e, std::string_view(), base + 2);
    link.Dest.assign(span(content, p + 2, q));
    link.Pending = q == end;
    add(InlineText, from + 1, p, span(content, from + 1, p), base + 2);
    return finish(e, kept);
  }
  if (c == '*' || c == '_' || c == '`' || (c == '~' && (ext & ExtStrikethrough))) {
    const int64_t k = run(from, c);
    const int64_t w = from + k;
    if (w == end || k > (c == '`' ? 3 : 2) || (c == '~' && k != 2)) return false;
    int64_t p = w;
    if (c == '`') {
      while (p < end && (kInert[at(p)] == 1 || kInert[at(p)] == 2 || at(p) == '(' || at(p) == ')')) ++p;
    } else {
      while (p < end && isAlnumASCII(at(p))) ++p;
    }
    int64_t e = end, rest = end, kept = end;  // where the construct ends, the text after it begins and ends
    if (p < end) {
      // Closed by a run as long as the opener, after content that the closing leaves as it is,
      // or by a shorter run at the end, which the heal makes as long (a backtick run it trims
      // first, and closes the span before it).
      const int64_t j = run(p, c);
      if (at(p) != c || (c == '`' && (at(w) == ' ' || at(p - 1) == ' '))) return false;
      if (j < k && p + j == end) {
        e = c == '`' ? p : end;
      } else {
        if (j != k || (kept = after(p + k)) < 0) return false;
        e = rest = p + k;
      }
    }
    if (c == '`') {
      add(InlineCode, from, e, span(content, w, p), base + 1);
      return finish(rest, kept);
    }
    add(c == '~' ? InlineStrikethrough : k == 1 ? InlineEmphasis : InlineStrong, from, e, std::string_view(), base + 2);
    add(InlineText, w, p, span(content, w, p), base + 2);
    return finish(rest, kept);
  }
  // Words and a marker run at the end, after a space, which the heal trims with the spaces.
  const unsigned char m = at(end - 1);
  if (!kTrimmed[m]) return false;
  int64_t r = end - 1;
  while (r > from && at(r - 1) == m) --r;
  int64_t e = r;
  while (e > from && (at(e - 1) == ' ' || at(e - 1) == '\t')) --e;
  if (e == r || e == from) return false;
  for (int64_t k = from; k < e; ++k) {
    if (!plain(k)) return false;
  }
  lengthen(from, from, e);
  return true;
}

// Block i takes the inlines built at its seam as a new revision, which the seam remembers.
void Document::keepSeamInlines(int i, std::vector<Inline>&& list, std::vector<std::string>&& labels, bool healed) {
  parser::Block& b = blocks[static_cast<size_t>(i)];
  tailEntries = list.size();
  // Swapped in: the block's own lists are empty here (set aside beside the seam) or are
  // dropped with the caller's.
  b.inl.swap(list);
  b.labels.swap(labels);
  b.inlOK = true;
  b.healed = healed;
  b.rev = ++revs;
  touch(i);
  if (healed) healedAt = i;
  seam.rev = b.rev;
}

// Moves the streaming tail's seam on to q, the first count entries of the list (which used labels
// labels) being the settled front, the last of them a text (or a code span, see
// inlineSeam::code) of that length and end. The heal's front has taken in the text up to q.
void Document::settleSeam(int i, std::string_view content, int64_t q, size_t count, size_t labels, size_t text,
                          int64_t textEnd, bool joins) {
  const parser::Block& b = blocks[static_cast<size_t>(i)];
  seam.seam = q;
  seam.joins = joins;
  seam.count = count;
  seam.labels = labels;
  seam.text = text;
  seam.textEnd = textEnd;
  // The segments up to the one that holds the seam, unless the content is one slice.
  // That segment is found from the end of the content, since the seam lies near it. Those
  // before the one that held the last seam were found unchanged above and stay.
  const size_t keep = seam.segs.empty() ? 0 : seam.segs.size() - 1;
  seam.slice = b.textS;
  seam.segs.resize(seam.slice < 0 ? keep : 0);
  if (seam.slice < 0) {
    auto width = [&](int k) { return (segs[static_cast<size_t>(k)].end - segs[static_cast<size_t>(k)].start) + segs[static_cast<size_t>(k)].pad; };
    int k = b.segB - 1;
    int64_t c = static_cast<int64_t>(content.size()) - width(k);  // where segment k begins
    while (k > b.segA && q < c) {
      --k;
      c -= 1 + width(k);
    }
    seam.segs.insert(seam.segs.end(), segs.begin() + b.segA + static_cast<std::ptrdiff_t>(std::min<size_t>(keep, static_cast<size_t>(k + 1 - b.segA))),
                     segs.begin() + k + 1);
    // Later parses must reach the seam on this line; how far the line goes is theirs.
    const seg& sg = segs[static_cast<size_t>(k)];
    seam.segs.back().end = static_cast<int32_t>(sg.start + std::max<int64_t>(0, q - c - sg.pad));
    seam.segA = b.segA;
    segsSame = std::numeric_limits<int32_t>::max();
  }
}

// Whether the content before x holds an "@" byte. Looked for once up to the seam, before which
// the content stays, and from the seam on every time.
bool Document::atBefore(std::string_view content, int64_t x) {
  const int64_t stays = std::min(x, seam.seam);
  if (seam.atSign < 0 && seam.atLooked < stays) {
    const void* f = std::memchr(content.data() + seam.atLooked, '@', static_cast<size_t>(stays - seam.atLooked));
    if (f != nullptr) seam.atSign = static_cast<const char*>(f) - content.data();
    seam.atLooked = stays;
  }
  if (seam.atSign >= 0 && seam.atSign < x) return true;
  const int64_t from = std::max(seam.atLooked, int64_t{0});
  return x > from && std::memchr(content.data() + from, '@', static_cast<size_t>(x - from)) != nullptr;
}

// Whether the entries after the front, which end before x, would hold an "@" the parse did not
// look for mail addresses at (see textsHoldAt).
bool Document::atLater(std::string_view content, int64_t x, const std::vector<Inline>& list) {
  return (ext & ExtAutolinks) && !atBefore(content, x) && textsHoldAt(list, seam.count, seam.text);
}

seamMark Document::markSeam() const {
  seamMark m;
  m.seam = seam.seam;
  m.count = seam.count;
  m.labels = seam.labels;
  m.text = seam.text;
  m.textEnd = seam.textEnd;
  m.joins = seam.joins;
  m.heal = seam.heal;
  m.slice = seam.slice;
  m.segs = seam.segs.size();
  if (!seam.segs.empty()) m.last = seam.segs.back();
  return m;
}

// Puts the seam back where the mark was, and the front of the list with it. The list holds
// the front the seam has now, which begins with the mark's.
void Document::backToMark(const seamMark& m, std::vector<Inline>& list, std::vector<std::string>& labels) {
  list.resize(m.count);
  if (m.count > 0) {
    list.back().Text.resize(m.text);
    list.back().End = m.textEnd;
  }
  if (labels.size() != m.labels) labels.resize(m.labels);
  seam.seam = m.seam;
  seam.count = m.count;
  seam.labels = m.labels;
  seam.text = m.text;
  seam.textEnd = m.textEnd;
  seam.joins = m.joins;
  seam.heal = m.heal;
  seam.slice = m.slice;
  seam.segs.resize(m.segs);
  if (m.segs > 0) seam.segs.back() = m.last;
  seam.retry = 0;
  seam.clean = -1;
  seam.code.at = -1;
  if (seam.atLooked > m.seam) seam.atLooked = m.seam;
  if (seam.atSign >= m.seam) seam.atSign = -1;
}

// The rest of the streaming tail parsed last ended in a code span that the run of len
// backticks at content offset at opened and the heal closed, after entries that nothing after
// the run can change (inlineParser::openCode), the span being the list's last entry: the seam
// moves to where the span's content begins, remembering where it stood, and from the next
// append on only the content after it is read (see openCodeRest).
void Document::enterOpenCode(int i, std::string_view content, int64_t end, int64_t at, int64_t len,
                             std::vector<Inline>& list, size_t labels) {
  const int64_t open = at + len;
  const size_t base = seam.count > 0 ? seam.count - 1 : 0;
  if (open >= end || list.size() <= seam.count || list.back().Kind != InlineCode || list.back().Start != srcOffset(i, at) ||
      !lastAtTop(list, base)) {
    return;
  }
  if (atLater(content, open, list)) return;
  seam.code.back = markSeam();
  seam.heal.add(span(content, seam.seam, open), seam.seam - seam.lead);
  settleSeam(i, content, open, list.size(), labels, 0, list.back().End, false);
  seam.code.at = at;
  seam.code.len = len;
  seam.code.scanned = open;
  seam.code.tail = -1;
  seam.code.stripped = false;
}

// The rest of the streaming tail while it is one open code span (see inlineSeam::code): the
// span's entry, the list's last, whose text holds the content up to the seam, takes on the
// content after the seam as the heal leaves it (the markers it trims at the end dropped, the
// link destination it closes closed, line feeds made spaces, and a space at each end dropped
// when both ends have one), and the seam moves on to the last byte the heal's trim stops at.
// False when a run of backticks as long as the opener's arrived, which closes the span, or
// when the trim would take the seam's byte: the seam must go back before the run.
bool Document::openCodeRest(int i, std::string_view content, int64_t end, std::vector<Inline>& list) {
  inlineSeam::openCode& c = seam.code;
  const int64_t open = c.at + c.len;  // where the span's content begins
  // Runs of backticks that arrived since the last look, and the one at the end then, which may
  // have grown (read on from where it was read to). One as long as the opener's at the end
  // closes the span there, unless more backticks come.
  int64_t r = std::min(c.scanned, end), run = -1, closer = -1;
  if (c.tail >= 0 && c.scanned <= end) {
    run = c.tail;
  } else {
    while (r > open && content[static_cast<size_t>(r - 1)] == '`') --r;
  }
  c.tail = -1;
  while (r < end || run >= 0) {
    int64_t b = run;
    if (b < 0) {
      const void* f = std::memchr(content.data() + r, '`', static_cast<size_t>(end - r));
      if (f == nullptr) break;
      b = static_cast<const char*>(f) - content.data();
      r = b;
    }
    run = -1;
    const int64_t e = runEnd(content.data() + r, content.data() + end, '`') - content.data();
    if (e - b == c.len) {
      if (e < end) return false;
      closer = b;
    }
    if (e == end) c.tail = b;
    r = e;
  }
  c.scanned = end;
  // The heal's trim of trailing markers (see trimTrailingMarkers), which takes every run of
  // backticks at the end here (none is as long as the opener's) but the closer. It stops at the
  // byte before the seam, which it never takes (kCodeStop), but for the opener's.
  const int64_t floor = seam.seam;
  auto at = [&](int64_t k) { return content[static_cast<size_t>(k)]; };
  int64_t n = end;
  for (; closer < 0;) {
    while (n > floor && (at(n - 1) == ' ' || at(n - 1) == '\t')) --n;
    if (n == floor) {
      if (floor == open) return false;
      break;
    }
    const char x = at(n - 1);
    int64_t r0 = n == end && c.tail >= 0 ? c.tail : n - 1;  // a long run at the end is not read again
    while (r0 > floor && at(r0 - 1) == x) --r0;
    const bool detached = at(r0 - 1) == ' ' || at(r0 - 1) == '\t' || at(r0 - 1) == '\n';
    if (x == '[' && at(n - 2) == '!') {
      n -= 2;
    } else if (x == '[' || x == '`' || ((x == '*' || x == '_' || x == '~' || x == '$') && detached)) {
      n = r0;
    } else if (x == '\\' && (n - r0) % 2 == 1) {
      --n;
    } else {
      break;
    }
  }
  // The link destination the heal closes, found from the front's and the content after it: in
  // the span, or after the closer, where it would be text of its own. The seam moves on to the
  // last byte the trim stops at, before the end and the closer, and the front takes in the
  // content up to there.
  const int64_t stop = closer >= 0 ? closer : n;  // where the span's content ends
  int64_t q = std::min(stop, end - kSeamKeep);
  while (q > floor && !kCodeStop[static_cast<unsigned char>(at(q - 1))]) --q;
  healFront g = seam.heal;
  g.add(span(content, floor, q), floor - seam.lead);
  const healFront front = g;
  g.add(span(content, q, n), q - seam.lead);
  const std::string pending = g.pending();
  if (closer >= 0 && !pending.empty()) return false;
  Inline& e = list.back();
  const size_t from = e.Text.size();
  e.Text.append(content.data() + floor, static_cast<size_t>(stop - floor));
  // (Most appends bring no line feed: looked for at once before any is replaced.)
  if (std::memchr(content.data() + floor, '\n', static_cast<size_t>(stop - floor)) != nullptr) {
    std::replace(e.Text.begin() + static_cast<std::ptrdiff_t>(from), e.Text.end(), '\n', ' ');
  }
  e.Text += pending;
  c.stripped = e.Text.size() >= 2 && e.Text.front() == ' ' && e.Text.back() == ' ' && e.Text.find_first_not_of(' ') != std::string::npos;
  if (c.stripped) {
    e.Text.pop_back();
    e.Text.erase(0, 1);
  }
  e.End = srcOffset(i, n);
  if (q > floor) {
    seam.heal = front;
    settleSeam(i, content, q, list.size(), seam.labels, static_cast<size_t>(q - open), e.End, false);
  }
  return true;
}

// The streaming tail's rest was one open code span (see inlineSeam::code) and a run of
// backticks as long as the opener's came after the seam, with more text after it: the first
// such run closes the span, whatever follows, since every run before the seam was of another
// length. The span's entry, the front's last, takes on its content up to that run, as the
// inline parser makes it (line feeds made spaces, a space at each end dropped when both ends
// have one and it is not all spaces), and the seam moves on to just after the closer, where
// the entries before it stay when nothing before the span was left open (code.bare), so that no
// later closer or "]" reaches back over it. The byte after the seam must not read the closer as a neighbour (a
// delimiter's flanking, a "www." that only some bytes may stand before, an escape or math; see
// kGlueAfter); after a space, the seam follows it and a text of that space ends the front.
// And the text after the seam keeps a word byte, at which the heal's trim of trailing markers
// stops before it would reach the closer. False, changing nothing, when any of this fails.
bool Document::closeCode(int i, std::string_view content, int64_t end, std::vector<Inline>& list) {
  const inlineSeam::openCode& c = seam.code;
  if (!c.bare || list.size() != seam.count || list.empty() || list.back().Kind != InlineCode) return false;
  // The seam stands after a byte that is no backtick (kCodeStop), so a run found from it on
  // begins there; the runs before it were of other lengths.
  int64_t r = seam.seam, b = -1, e = -1;
  for (;;) {
    const void* f = std::memchr(content.data() + r, '`', static_cast<size_t>(end - r));
    if (f == nullptr) return false;
    b = static_cast<const char*>(f) - content.data();
    e = runEnd(content.data() + b, content.data() + end, '`') - content.data();
    if (e - b == c.len) break;
    r = e;
  }
  if (e >= end) return false;
  int64_t q = e;
  const unsigned char a = static_cast<unsigned char>(content[static_cast<size_t>(e)]);
  if (a == ' ' && e + 1 < end && !blankByte(content[static_cast<size_t>(e + 1)])) {
    q = e + 1;
  } else if (!kGlueAfter[a]) {
    return false;
  }
  if (!wordByteIn(span(content, q, end))) return false;
  healFront g = seam.heal;
  g.add(span(content, seam.seam, q), seam.seam - seam.lead);
  healFront rest = g;
  rest.add(span(content, q, end), q - seam.lead);
  if (!rest.pending().empty()) return false;
  Inline& sp = list.back();
  const size_t from = sp.Text.size();
  sp.Text.append(content.data() + seam.seam, static_cast<size_t>(b - seam.seam));
  std::replace(sp.Text.begin() + static_cast<std::ptrdiff_t>(from), sp.Text.end(), '\n', ' ');
  if (sp.Text.size() >= 2 && sp.Text.front() == ' ' && sp.Text.back() == ' ' && sp.Text.find_first_not_of(' ') != std::string::npos) {
    sp.Text.pop_back();
    sp.Text.erase(0, 1);
  }
  sp.End = srcOffset(i, e);
  sp.Next = static_cast<int64_t>(list.size());
  if (q > e) {
    Inline& t = list.emplace_back(span(content, e, q));
    t.Kind = InlineText;
    t.Start = srcOffset(i, e);
    t.End = srcOffset(i, q);
    t.Next = static_cast<int64_t>(list.size());
  }
  seam.heal = g;
  seam.code.at = -1;
  seam.retry = 0;
  seam.clean = -1;
  settleSeam(i, content, q, list.size(), seam.labels, list.back().Text.size(), list.back().End, q > e);
  return true;
}

// ---- services for the parsers ----

void Document::appendSeg(int bi, seg s) {
  parser::Block& b = blocks[static_cast<size_t>(bi)];
  if (b.segB != static_cast<int32_t>(segs.size())) {
    const int32_t n = b.segB - b.segA;
    const int32_t at = static_cast<int32_t>(segs.size());
    for (int32_t k = 0; k < n; ++k) segs.push_back(segs[static_cast<size_t>(b.segA + k)]);
    b.segA = at;
    b.segB = at + n;
  }
  segs.push_back(s);
  ++b.segB;
  // Content put together from the lines takes on the new one (see contentOf).
  if (!b.text.empty()) {
    b.text += '\n';
    if (s.pad != 0) b.text.append(static_cast<size_t>(s.pad), ' ');
    b.text.append(src.data() + s.start, static_cast<size_t>(s.end - s.start));
  }
}

std::pair<std::string_view, int32_t> Document::contentOf(int bi) {
  parser::Block& b = blocks[static_cast<size_t>(bi)];
  if (!b.text.empty()) return {b.text, b.textS};
  if (b.segB == b.segA) return {std::string_view(), b.textS};
  const seg& first = segs[static_cast<size_t>(b.segA)];
  if (first.cell) {
    std::string_view raw = std::string_view(src).substr(static_cast<size_t>(first.start), static_cast<size_t>(first.end - first.start));
    if (raw.find("\\|") == std::string_view::npos) {
      b.textS = first.start;
      return {raw, b.textS};
    }
    std::string t;
    t.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == '|') continue;
      t += raw[i];
    }
    b.text = std::move(t);
    b.textS = -1;
    return {b.text, -1};
  }
  // Only the segments after those found to be one slice before are looked at, so that a
  // paragraph growing line by line is not walked whole on every read.
  bool slice = true;
  for (int k = b.sliceTo > b.segA && b.sliceTo <= b.segB ? b.sliceTo : b.segA; k < b.segB; ++k) {
    const seg& s = segs[static_cast<size_t>(k)];
    if (s.pad != 0) slice = false;
    if (k > b.segA) {
      const seg& pv = segs[static_cast<size_t>(k - 1)];
      if (static_cast<size_t>(pv.end) >= src.size() || src[static_cast<size_t>(pv.end)] != '\n' || s.start != pv.end + 1) {
        slice = false;
      }
    }
    if (!slice) break;
    b.sliceTo = k + 1;
  }
  const seg& lastSeg = segs[static_cast<size_t>(b.segB - 1)];
  if (slice) {
    b.textS = first.start;
    return {std::string_view(src).substr(static_cast<size_t>(first.start), static_cast<size_t>(lastSeg.end - first.start)), b.textS};
  }
  std::string t;
  for (int k = b.segA; k < b.segB; ++k) {
    const seg& s = segs[static_cast<size_t>(k)];
    if (k > b.segA) t += '\n';
    t.append(static_cast<size_t>(s.pad), ' ');
    t.append(src, static_cast<size_t>(s.start), static_cast<size_t>(s.end - s.start));
  }
  b.textS = -1;
  if (t.empty()) return {std::string_view(), -1};
  b.text = std::move(t);
  return {b.text, -1};
}

int64_t Document::srcOffset(int bi, int64_t k) const {
  const parser::Block& b = blocks[static_cast<size_t>(bi)];
  if (b.textS >= 0) return b.textS + k;
  if (b.segB == b.segA) return b.Start;
  const seg& first = segs[static_cast<size_t>(b.segA)];
  if (first.cell) {
    if (k <= 0) return first.start;
    int64_t count = 0;
    for (int64_t i = first.start; i < first.end;) {
      if (src[static_cast<size_t>(i)] == '\\' && i + 1 < first.end && src[static_cast<size_t>(i + 1)] == '|') {
        i += 2;
      } else {
        ++i;
      }
      if (++count == k) return i;
    }
    return first.start + std::min<int64_t>(first.end - first.start, k);
  }
  auto width = [&](int j) {
    const seg& s = segs[static_cast<size_t>(j)];
    return static_cast<int64_t>(s.end - s.start) + s.pad;
  };
  const int64_t size = static_cast<int64_t>(b.text.size());
  if (!b.text.empty() && 2 * k > size) {
    // Content put together from the lines is b.text; an offset in its back half, where the
    // streaming tail's offsets lie, is found from the last line back.
    int j = b.segB - 1;
    int64_t c = size - width(j);  // where segment j begins
    while (j > b.segA && k < c) {
      --j;
      c -= 1 + width(j);
    }
    const seg& s = segs[static_cast<size_t>(j)];
    return s.start + std::max<int64_t>(0, std::min<int64_t>(s.end - s.start, k - c - s.pad));
  }
  for (int j = b.segA; j < b.segB; ++j) {
    const seg& s = segs[static_cast<size_t>(j)];
    const int64_t w = width(j);
    if (k <= w || j + 1 == b.segB) return s.start + std::max<int64_t>(0, std::min<int64_t>(s.end - s.start, k - s.pad));
    k -= w + 1;
  }
  return b.Start;
}

void Document::define(const std::string& key, const linkRef& ref) {
  defs.push_back({key, ref});
  refs.emplace(key, ref);
}

// ---- re-parsing ----

// An append that only lengthens the streaming tail paragraph by text that no further bytes can
// make anything else changes nothing but the paragraph's segments and the ends of the paragraph
// and its containers: the blocks stay as they are instead of being parsed again. That text is
// the rest of the paragraph's last line, which was found to be paragraph text for good, and
// whole lines after it that continue the paragraph (see continuation). When it holds line ends,
// the resume point moves on to where the block parser would have left it after those lines.
bool Document::extendLine(int64_t shown) {
  if (!resume.valid || tail <= 0 || tail >= Len() || cut < resume.at) return false;
  // The text shown ends what is taken on: all of the text, or all but what is held back (a
  // last line that may yet become something else, or the front of a character). What is taken
  // on is read as if the text ended there.
  const int64_t n = shown;
  if (segs.empty() || (n != static_cast<int64_t>(src.size()) && n <= cut)) return false;
  const std::string_view added(src.data() + cut, static_cast<size_t>(n - cut));
  // Two scans for one byte each: find_first_of looks the set up once per byte of the text.
  if (std::memchr(added.data(), '\r', added.size()) != nullptr) return false;
  const char* lf = static_cast<const char*>(std::memchr(added.data(), '\n', added.size()));
  if (lf == nullptr && resume.after) return extendRead(n);
  const bool lines = lf != nullptr;
  // ended: the paragraph's last line has ended, the resume point at the start of the next.
  const bool ended = !resume.after && resume.at == cut && cut > 0 && src[static_cast<size_t>(cut - 1)] == '\n' &&
                     segs.back().end == cut - 1;
  if (lines || ended) {
    // Most lines that do not continue the paragraph show it in their first byte after spaces
    // (but for a quote's marker), or are blank.
    const char* q = ended ? added.data() : lf + 1;
    while (q < added.data() + added.size() && *q == ' ') ++q;
    if (q < added.data() + added.size() && (*q == '\n' || (*q != '>' && kLineMarker[static_cast<unsigned char>(*q)]))) {
      return false;
    }
  }
  parser::Block& b = blocks[static_cast<size_t>(tail)];
  if (ended) {
    if (!paragraphLine(b, cut - 1, true)) return false;
  } else {
    // A line the resume point is after was paragraph text for good when it was read, and bytes
    // added to it keep it so.
    if (segs.back().start < resume.at || !paragraphLine(b, cut, resume.after)) return false;
    if (lines && !resume.after) return false;
  }
  // The paragraph must begin where it did when the line was read: closing it may have taken
  // definitions off its front, which the longer line may yet complete (a title that goes on).
  // (Its first segment's end moves on as its line grows, when that is the last line.)
  const seg& front = segs[static_cast<size_t>(b.segA)];
  if (resume.leafSeg != b.segA || front.start != resume.leafFirst.start || front.pad != resume.leafFirst.pad) return false;
  // The text not yet in a segment: the rest of the last line up to lineEnd, then whole lines.
  int64_t lineEnd = -1, from = cut;
  if (!ended) {
    lineEnd = lf != nullptr ? lf - src.data() : n;
    from = lineEnd + 1;
  }
  int newLines = 0;
  // Where the segments of the first new lines begin and end, found when the lines were checked.
  std::array<int64_t, 8> starts{}, ends{};
  if (lines || ended) {
    // The lines after it continue the paragraph only inside lists, items and quotes.
    const std::vector<resumePoint::openBlock>& open = resume.open;
    if (open.size() < 2 || open.front().index != 0 || open.back().index != tail) return false;
    for (size_t k = 1; k + 1 < open.size(); ++k) {
      const Kind kind = open[k].fields.Kind;
      if (kind != List && kind != Item && kind != Quote) return false;
    }
    for (int64_t p = from; p < n;) {
      const void* f = std::memchr(src.data() + p, '\n', static_cast<size_t>(n - p));
      const int64_t e = f != nullptr ? static_cast<const char*>(f) - src.data() : n;
      const int64_t start = continuation(p, e);
      if (start < 0) return false;
      if (static_cast<size_t>(newLines) < starts.size()) {
        starts[static_cast<size_t>(newLines)] = start;
        ends[static_cast<size_t>(newLines)] = e;
      }
      ++newLines;
      p = e + 1;
    }
  }
  // The list waits beside the seam for the block's next inline parse.
  if (!keepBesideSeam(tail)) {
    oldInl.clear();
    saveInline(tail, true);
  }
  b.inlOK = false;
  b.inl.clear();
  b.labels.clear();
  b.healed = false;
  b.rev = 0;
  touch(b);
  if (!ended) {
    // The content grows by the added bytes at its end: a slice keeps its start, and content put
    // together from its lines takes them on instead of being put together again.
    seg& last = segs.back();
    if (!b.text.empty()) b.text.append(src.data() + last.end, static_cast<size_t>(lineEnd - last.end));
    segsChanged(segs.size() - 1);
    last.end = static_cast<int32_t>(lineEnd);
  }
  int64_t lineStart = from;
  for (int64_t p = from, line = 0; newLines > 0 && p < n; ++line) {
    const bool known = static_cast<size_t>(line) < starts.size();
    const void* f = known ? nullptr : std::memchr(src.data() + p, '\n', static_cast<size_t>(n - p));
    const int64_t e = known ? ends[static_cast<size_t>(line)] : f != nullptr ? static_cast<const char*>(f) - src.data() : n;
    seg s;
    s.start = static_cast<int32_t>(known ? starts[static_cast<size_t>(line)] : continuation(p, e));
    s.end = static_cast<int32_t>(e);
    appendSeg(tail, s);
    lineStart = p;
    p = e + 1;
  }
  parser::Block& t = blocks[static_cast<size_t>(tail)];
  t.End = segs.back().end;
  for (int i = tail; i > 0;) {
    const int p = blocks[static_cast<size_t>(i)].Parent;
    blocks[static_cast<size_t>(p)].End = std::max(blocks[static_cast<size_t>(p)].End, blocks[static_cast<size_t>(i)].End);
    i = p;
  }
  cut = n;
  if (lines || ended) {
    // Where the block parser would have left off: after the last line when it has not ended
    // (it is paragraph text for good), else at the start of the next.
    resumePoint& r = resume;
    r.segs = segs.size();
    r.lineNumber += newLines;
    blockRecord& saved = r.open.back().fields;
    saved.segB = t.segB;
    saved.End = t.End;
    r.leafFirst = segs[static_cast<size_t>(t.segA)];
    const bool partial = segs.back().end == n && n > 0 && src[static_cast<size_t>(n - 1)] != '\n';
    r.after = partial;
    r.at = partial ? lineStart : n;
    r.lineEnd = n;
  }
  return true;
}

// The commonest case of extendLine, taken by most appends of a reply: bytes with no line end
// lengthen the tail paragraph's last line, which the resume point is after (it was found to
// be paragraph text for good when it was read). Only the last segment and the ends change, and
// the resume point stays as it is; what extendLine checks first (a valid resume point, the
// tail, the whole text shown, no line end in the bytes) holds.
bool Document::extendRead(int64_t n) {
  parser::Block& b = blocks[static_cast<size_t>(tail)];
  seg& last = segs.back();
  if (b.Kind != Paragraph || b.segA == b.segB || b.segB != static_cast<int32_t>(segs.size()) || last.end != cut ||
      last.start < resume.at) {
    return false;
  }
  // A paragraph that begins with "[" may hold definitions, which later bytes decide, unless its
  // first line already shows it holds none (as paragraphLine requires); and it must begin where
  // it did when the line was read (see extendLine).
  const seg& front = segs[static_cast<size_t>(b.segA)];
  if ((front.start < front.end && src[static_cast<size_t>(front.start)] == '[' &&
       !parser::bracketFrontSettled(std::string_view(src).substr(static_cast<size_t>(front.start), static_cast<size_t>(front.end - front.start)))) ||
      resume.leafSeg != b.segA ||
      front.start != resume.leafFirst.start || front.pad != resume.leafFirst.pad) {
    return false;
  }
  if (!keepBesideSeam(tail)) {
    oldInl.clear();
    saveInline(tail, true);
  }
  b.inlOK = false;
  b.inl.clear();
  b.labels.clear();
  b.healed = false;
  b.rev = 0;
  touch(b);
  if (!b.text.empty()) b.text.append(src.data() + cut, static_cast<size_t>(n - cut));
  segsChanged(segs.size() - 1);
  last.end = static_cast<int32_t>(n);
  b.End = last.end;
  for (int i = tail; i > 0;) {
    const int p = blocks[static_cast<size_t>(i)].Parent;
    blocks[static_cast<size_t>(p)].End = std::max(blocks[static_cast<size_t>(p)].End, last.end);
    i = p;
  }
  cut = n;
  return true;
}

// An append inside a fenced code block at the top level, the block open at the resume point,
// none of whose lines may close it: the lines from the resume point on (the one read last,
// again, and those after it) become the block's segments as the block parser would make them,
// and the resume point moves to the start of the last line when it has not ended (to the end
// of the text when it has), without putting the arena back and reading the lines. A line may
// close the block when its first byte after at most three spaces is the fence's byte (an
// unfinished one that may still become a fence is read again by the next append, as the
// resume point is at its start). Tabs before a line's first byte, and carriage returns, are
// left to the block parser.
bool Document::codeLines(int64_t shown) {
  resumePoint& r = resume;
  const int64_t n = static_cast<int64_t>(src.size());
  if (!r.valid || r.after || shown != n || cut >= n || tail != -1 || r.open.size() != 2 || r.open[0].index != 0 ||
      !r.closed.empty() || !r.checked.empty() || !r.rewritten.empty() || r.defs != defs.size() || r.blocks != Len() ||
      r.at > cut) {
    return false;
  }
  const int code = r.open[1].index;
  blockRecord& saved = r.open[1].fields;
  if (saved.Kind != CodeBlock || !saved.Fenced || code != Len() - 1 || saved.segB != static_cast<int32_t>(r.segs) ||
      r.segs > segs.size()) {
    return false;
  }
  parser::Block& b = blocks[static_cast<size_t>(code)];
  if (b.segA != saved.segA || b.segB != static_cast<int32_t>(segs.size())) return false;
  const std::string_view text(src.data() + r.at, static_cast<size_t>(n - r.at));
  if (std::memchr(text.data(), '\r', text.size()) != nullptr) return false;
  const unsigned char fence = saved.parse.fenceChar;
  const int64_t strip = saved.parse.fenceOffset;
  // Where each line's segment begins, checked before anything changes.
  int64_t lines = 0, last = r.at;  // complete lines; start of the unfinished one (n: none)
  for (int64_t p = r.at; p < n;) {
    int64_t i = p;
    while (i < n && src[static_cast<size_t>(i)] == ' ') ++i;
    const void* f = std::memchr(src.data() + p, '\n', static_cast<size_t>(n - p));
    const int64_t e = f != nullptr ? static_cast<const char*>(f) - src.data() : n;
    if (i < e && src[static_cast<size_t>(i)] == '\t') return false;
    if (i - p <= 3 && i < e && static_cast<unsigned char>(src[static_cast<size_t>(i)]) == fence) return false;
    if (f == nullptr) {
      last = p;
      break;
    }
    ++lines;
    p = last = e + 1;
  }
  oldInl.clear();
  segs.resize(r.segs);
  segsChanged(r.segs);
  b.segB = saved.segB;
  b.sliceTo = std::min(b.sliceTo, saved.segB);
  for (int64_t p = r.at; p < n;) {
    const void* f = std::memchr(src.data() + p, '\n', static_cast<size_t>(n - p));
    const int64_t e = f != nullptr ? static_cast<const char*>(f) - src.data() : n;
    int64_t s = p;
    while (s - p < strip && s < e && src[static_cast<size_t>(s)] == ' ') ++s;
    seg sg;
    sg.start = static_cast<int32_t>(s);
    sg.end = static_cast<int32_t>(e);
    appendSeg(code, sg);
    if (p == last) break;
    p = e + 1;
  }
  // The resume point at the start of the unfinished line (or the end): the block as it was
  // there holds the lines before it, and the root's last line was no blank one.
  r.at = last;
  r.lineNumber += static_cast<int>(lines);
  r.segs = segs.size() - (last < n ? 1 : 0);
  saved.segB = static_cast<int32_t>(r.segs);
  if (lines > 0) saved.End = segs[r.segs - 1].end;
  saved.parse.lastLineBlank = false;
  r.open[0].fields.parse.lastLineBlank = false;
  if (saved.segB > saved.segA) {
    r.leafSeg = saved.segA;
    r.leafFirst = segs[static_cast<size_t>(saved.segA)];
  }
  // And the block closed again as the end of the text closes it.
  parser::Block& now = blocks[static_cast<size_t>(code)];
  now.parse.lastLineBlank = false;
  if (now.segB > now.segA) now.End = segs.back().end;
  blocks[0].End = std::max(blocks[0].End, now.End);
  blocks[0].parse.lastLineBlank = false;
  cut = n;
  unheal();
  return true;
}

// An append to a table at the top level, open at the resume point, all of whose lines from
// the resume point on are rows: each begins with "|" and holds a cell. The arena goes back to
// the resume point as truncateToResume puts it back, the lines are read as rows without the
// rest of a run, and the resume point moves as capture would move it: after the last line
// when it has not ended (the row read on by the next append), to the end of the text when it
// has. The table's alignments, kept there already, do not change. When the resume point is
// after an unfinished row, that row is read on from where it was read to: its cells before
// the last one ended by a "|" are not made again.
bool Document::tableLines(int64_t shown) {
  resumePoint& r = resume;
  const int64_t n = static_cast<int64_t>(src.size());
  if (!r.valid || shown != n || cut >= n || (ext & ExtTables) == 0 || r.open.size() != 2 || r.open[0].index != 0 ||
      r.closed.size() != 1 || !r.checked.empty() || !r.rewritten.empty() || r.leafSeg >= 0 || r.defs != defs.size() ||
      r.blocks > Len() || r.segs > segs.size() || r.at > cut || (r.after && (r.blocks != Len() || r.segs != segs.size()))) {
    return false;
  }
  const int table = r.open[1].index;
  if (r.open[1].fields.Kind != Table || r.open[1].fields.parse.lastChild != r.closed[0].index || table >= r.blocks ||
      blocks[static_cast<size_t>(table)].Kind != Table) {
    return false;
  }
  const std::string_view text(src.data() + r.at, static_cast<size_t>(n - r.at));
  if (std::memchr(text.data(), '\r', text.size()) != nullptr) return false;
  // The row the resume point is after is one whatever follows on its line.
  int64_t from = r.at, rowEnd = n;
  if (r.after) {
    const void* f = std::memchr(src.data() + r.lineEnd, '\n', static_cast<size_t>(n - r.lineEnd));
    if (f != nullptr) rowEnd = static_cast<const char*>(f) - src.data();
    from = f != nullptr ? rowEnd + 1 : n;
  }
  for (int64_t p = from; p < n;) {
    const void* f = std::memchr(src.data() + p, '\n', static_cast<size_t>(n - p));
    const int64_t e = f != nullptr ? static_cast<const char*>(f) - src.data() : n;
    if (src[static_cast<size_t>(p)] != '|' ||
        !rowHasCells(std::string_view(src).substr(static_cast<size_t>(p), static_cast<size_t>(e - p)))) {
      return false;
    }
    p = e + 1;
  }
  // Back to the resume point: the rows read since go (their cells' inlines set aside to be
  // taken over), the root and the table take their fields as they were there.
  oldInl.clear();
  for (int b = r.blocks; b < Len(); ++b) saveInline(b, true);
  blocks.resize(static_cast<size_t>(r.blocks));
  for (const resumePoint::openBlock& ob : r.open) {
    std::memcpy(static_cast<blockRecord*>(&blocks[static_cast<size_t>(ob.index)]), &ob.fields, sizeof(blockRecord));
  }
  {
    blockState& ps = blocks[static_cast<size_t>(r.closed[0].index)].parse;
    ps.lastLineBlank = r.closed[0].lastLineBlank;
    ps.lineChecked = r.closed[0].lineChecked;
  }
  segs.resize(r.segs);
  segsChanged(r.segs);
  blockParser bp(*this, n, nullptr);
  int line = r.lineNumber;
  // The resume point after line [p, e), read last, or at the end of the text after it.
  auto moveResume = [&](int64_t p, int64_t e, bool ended) {
    r.after = !ended;
    r.at = ended ? n : p;
    r.lineEnd = ended ? n : e;
    r.blocks = Len();
    r.segs = segs.size();
    r.lineNumber = line;
    std::memcpy(&r.open[0].fields, static_cast<const blockRecord*>(&blocks[0]), sizeof(blockRecord));
    std::memcpy(&r.open[1].fields, static_cast<const blockRecord*>(&blocks[static_cast<size_t>(table)]), sizeof(blockRecord));
    const int last = blocks[static_cast<size_t>(table)].parse.lastChild;
    r.closed[0] = {last, blocks[static_cast<size_t>(last)].parse.lastLineBlank, blocks[static_cast<size_t>(last)].parse.lineChecked};
  };
  if (r.after) {
    bp.readRowOn(table, r.lineEnd, rowEnd, line);
    if (from >= n) moveResume(r.at, rowEnd, rowEnd < n);
  }
  for (int64_t p = from; p < n;) {
    const void* f = std::memchr(src.data() + p, '\n', static_cast<size_t>(n - p));
    const int64_t e = f != nullptr ? static_cast<const char*>(f) - src.data() : n;
    bp.readLine(p, e, line++, table);
    if (f == nullptr || e + 1 == n) {
      moveResume(p, e, f != nullptr);
      break;
    }
    p = e + 1;
  }
  bp.closeOpen(table);
  tail = Len() - 1 > table && blocks.back().Kind == TableCell ? Len() - 1 : -1;
  cut = n;
  unheal();
  return true;
}

// An append while streaming that brings only lines held back as the front of a table: at the
// resume point nothing but the root is open, at the start of a line the last parse held back
// (the text shown ends there), and every line from there on begins, after at most three
// spaces, with "|", and none is a delimiter row for as many cells as the line before it has
// (which would make the lines a table). Parsed, the lines are a paragraph of such lines, which
// the streaming parse holds back whole (heldTableRow), and parses again up to where it began:
// the blocks, the resume point and the text shown stay as they are.
bool Document::heldLines(int64_t shown) {
  const resumePoint& r = resume;
  const int64_t n = static_cast<int64_t>(src.size());
  if (!streaming || (ext & ExtTables) == 0 || !r.valid || r.after || r.at != cut || cut >= n || shown < cut || tail != -1 ||
      r.open.size() != 1 || r.blocks != Len() || r.segs != segs.size() || r.defs != defs.size() || !r.rewritten.empty() ||
      (cut > 0 && src[static_cast<size_t>(cut - 1)] != '\n')) {
    return false;
  }
  int64_t before = -1, beforeEnd = 0;  // the line before, after its spaces
  for (int64_t p = cut; p < shown;) {
    const void* f = std::memchr(src.data() + p, '\n', static_cast<size_t>(shown - p));
    const int64_t e = f != nullptr ? static_cast<const char*>(f) - src.data() : shown;
    int64_t i = p;
    while (i < e && src[static_cast<size_t>(i)] == ' ') ++i;
    if (i - p > 3 || i >= e || src[static_cast<size_t>(i)] != '|') return false;
    const std::string_view line(src.data() + i, static_cast<size_t>(e - i));
    if (line.find('\r') != std::string_view::npos) return false;
    // A delimiter row holds nothing but pipes, colons, dashes and blanks, and as many columns
    // as the pieces between its pipes (taken as all well formed here).
    bool delimiter = before >= 0;
    size_t pipes = 0, last = 0;
    for (size_t k = 0; delimiter && k < line.size(); ++k) {
      const char c = line[k];
      delimiter = c == '|' || c == '-' || c == ':' || c == ' ' || c == '\t';
      if (c == '|') ++pipes;
      if (c != ' ' && c != '\t') last = k;
    }
    if (delimiter) {
      // The leading pipe, and a trailing one, stand before and after the pieces.
      const size_t columns = pipes - (last > 0 && line[last] == '|' ? 1 : 0);
      splitRow(std::string_view(src.data() + before, static_cast<size_t>(beforeEnd - before)), &rowCells);
      if (rowCells.size() == columns) return false;
    }
    before = i;
    beforeEnd = e;
    p = e + 1;
  }
  return true;
}

// Where the line of the streaming tail paragraph that an append ends ends, -1 when the append
// does not end it or the paragraph may yet change: the bytes added hold no carriage return,
// the paragraph's last line is paragraph text for good and was read (the resume point is after
// it) or had ended (the resume point is at the start of the next), and the paragraph begins as
// it did then.
int64_t Document::tailLineEnd() const {
  const resumePoint& r = resume;
  const int64_t n = static_cast<int64_t>(src.size());
  const std::string_view added(src.data() + cut, static_cast<size_t>(n - cut));
  if (tail <= 0 || tail >= Len() || segs.empty() || std::memchr(added.data(), '\r', added.size()) != nullptr) return -1;
  const parser::Block& p = blocks[static_cast<size_t>(tail)];
  int64_t lineEnd;
  if (r.after) {
    const char* lf = static_cast<const char*>(std::memchr(added.data(), '\n', added.size()));
    if (lf == nullptr || segs.back().start < r.at || !paragraphLine(p, cut, true)) return -1;
    lineEnd = lf - src.data();
  } else {
    if (r.at != cut || cut == 0 || src[static_cast<size_t>(cut - 1)] != '\n' || !paragraphLine(p, cut - 1, true)) return -1;
    lineEnd = cut - 1;
  }
  const seg& front = segs[static_cast<size_t>(p.segA)];
  if (r.leafSeg != p.segA || front.start != r.leafFirst.start || front.pad != r.leafFirst.pad) return -1;
  return lineEnd;
}

// The first part of nextItem and nextParagraph: the streaming tail paragraph, the open leaf at
// the resume point, is closed by a line after the one it ends on, at lineEnd. Its inlines are
// set aside as a resume sets them aside (truncateToResume), and the blocks closed at the end of
// the text keep what they were given then, but for its line's end and the flag only the end
// sets; the blank-line checks made there are forgotten.
bool Document::keepBesideSeam(int i) {
  parser::Block& b = blocks[static_cast<size_t>(i)];
  if (!b.inlOK || b.segB == b.segA || seam.at != segs[static_cast<size_t>(b.segA)].start || seam.rev != b.rev) return false;
  seam.kept = true;
  seam.keptList.swap(b.inl);
  seam.keptLabels.swap(b.labels);
  return true;
}

void Document::closeLeaf(int64_t lineEnd) {
  const resumePoint& r = resume;
  parser::Block& p = blocks[static_cast<size_t>(tail)];
  oldInl.clear();
  if (!(streaming && keepBesideSeam(tail))) saveInline(tail, true);
  for (int b : r.checked) {
    if (b < Len()) blocks[static_cast<size_t>(b)].parse.lineChecked = false;
  }
  const bool firstKept = r.rewritten.empty() && segs[static_cast<size_t>(r.leafSeg)] == r.leafFirst;
  p.inl.clear();
  p.labels.clear();
  p.inlOK = false;
  p.healed = false;
  p.rev = r.open.back().fields.rev;
  touch(p);
  seg& last = segs.back();
  if (!firstKept) {
    p.text.clear();
  } else if (!p.text.empty()) {
    p.text.append(src.data() + last.end, static_cast<size_t>(lineEnd - last.end));
  }
  segsChanged(segs.size() - 1);
  last.end = static_cast<int32_t>(lineEnd);
  p.End = last.end;
  p.Open = false;
}

// The end of an append that moved the streaming tail from paragraph para to newPara, which the
// resume point now holds open and bp added, at the end of the source n: the resume point's leaf is the new
// paragraph, the old one takes over the inlines parked for it, and definitions found from
// oldAt on count as new.
bool Document::tailMoved(blockParser& bp, int para, int newPara, int64_t n, int64_t oldAt) {
  resumePoint& r = resume;
  r.leafSeg = blocks[static_cast<size_t>(newPara)].segA;
  r.leafFirst = segs[static_cast<size_t>(r.leafSeg)];
  r.rewritten.clear();
  r.checked.clear();
  bp.closeOpen(newPara);
  return tailClosed(para, newPara, n, oldAt);
}

// The end of an append that closed the streaming tail paragraph para and left the tail at
// newTail (-1 for none), at the end of the source n: para takes over the inlines parked for it,
// and definitions found from oldAt on count as new.
bool Document::tailClosed(int para, int newTail, int64_t n, int64_t oldAt) {
  tail = newTail;
  cut = n;
  parser::Block& old = blocks[static_cast<size_t>(para)];
  if (!old.inlOK) old.inlOK = adopt(para);
  if (!refs.empty() || !notes.empty()) refsChanged(removedMap(), para, oldAt);
  unheal();
  return true;
}

// Whether the resume point holds open the root, a list at the top level and lists and items in
// turn down to a paragraph in the last item, with nothing else waiting.
bool Document::topItemsOpen() const {
  const resumePoint& r = resume;
  const size_t depth = r.open.size();
  if (depth < 4 || depth % 2 != 0 || !r.extras.empty() || !r.closed.empty() || r.defs != defs.size() ||
      r.blocks != Len() || r.open[0].index != 0 || r.open.back().fields.Kind != Paragraph || r.open[1].fields.Parent != 0) {
    return false;
  }
  for (size_t k = 1; k + 1 < depth; ++k) {
    if (r.open[k].fields.Kind != (k % 2 == 1 ? List : Item)) return false;
  }
  return true;
}

// The same, the paragraph being the streaming tail.
bool Document::tailInTopItems() const { return topItemsOpen() && resume.open.back().index == tail; }

// An append that ends the streaming tail paragraph's line, known to stay paragraph text, at the
// top level, then a blank line, and begins a paragraph with a line whose first byte begins
// nothing: the old paragraph is closed, the new one added and closed as the end of the text
// closes it, and the resume point moved after the new line, as parsing the lines would leave
// them, without putting the arena back to the resume point and reading the lines.
bool Document::nextParagraph(int64_t shown) {
  resumePoint& r = resume;
  const int64_t n = static_cast<int64_t>(src.size());
  if (!r.valid || shown != n || cut >= n || r.open.empty() || !r.extras.empty() || r.defs != defs.size() ||
      r.blocks != Len() || r.open[0].index != 0) {
    return false;
  }
  if (r.open.size() == 1) return paragraphAtTop(n);
  if (r.open.size() != 2 || !r.closed.empty() || r.open[1].index != tail || r.open[1].fields.Kind != Paragraph) return false;
  const int64_t lineEnd = tailLineEnd();
  if (lineEnd < 0) return false;
  // A blank line of spaces and tabs, then a line that is paragraph text for good.
  int64_t k = lineEnd + 1;
  while (k < n && (src[static_cast<size_t>(k)] == ' ' || src[static_cast<size_t>(k)] == '\t')) ++k;
  if (k >= n || src[static_cast<size_t>(k)] != '\n') return false;
  const int64_t s = k + 1;
  if (s == n) return paragraphEnded(lineEnd);
  if (kLineMarker[static_cast<unsigned char>(src[static_cast<size_t>(s)])] ||
      std::memchr(src.data() + s, '\n', static_cast<size_t>(n - s)) != nullptr) {
    return false;
  }
  const int para = tail;
  closeLeaf(lineEnd);
  blocks[static_cast<size_t>(para)].parse.lastLineBlank = true;
  // The root as the resume point keeps it once the new paragraph is in.
  blockRecord& rootNow = r.open[0].fields;
  rootNow.End = std::max(rootNow.End, blocks[static_cast<size_t>(para)].End);
  blockParser bp(*this, n, nullptr);
  const int newPara = bp.addParagraph(0, s, s, r.lineNumber + 2);
  rootNow.parse.lastChild = newPara;
  rootNow.parse.lastLineBlank = false;
  const int64_t oldAt = r.at;
  r.at = s;
  r.after = true;
  r.lineEnd = n;
  r.blocks = Len();
  r.segs = segs.size();
  r.lineNumber += 2;
  r.tip = newPara;
  r.restart = restart = s;
  r.restartAt = restartAt = newPara;
  r.open[1].index = newPara;
  std::memcpy(&r.open[1].fields, static_cast<const blockRecord*>(&blocks[static_cast<size_t>(newPara)]), sizeof(blockRecord));
  return tailMoved(bp, para, newPara, n, oldAt);
}

// The first half of nextParagraph alone: the append ends the tail paragraph's line and a blank
// line after it, and nothing follows. The paragraph is closed as the blank line closes it, and
// the resume point moved to the end of the text, where only the root is open and the paragraph
// is its closed last child, as parsing the lines would leave them.
bool Document::paragraphEnded(int64_t lineEnd) {
  resumePoint& r = resume;
  const int64_t n = static_cast<int64_t>(src.size());
  const int para = tail;
  closeLeaf(lineEnd);
  parser::Block& p = blocks[static_cast<size_t>(para)];
  p.parse.lastLineBlank = true;
  blocks[0].End = std::max(blocks[0].End, p.End);
  blocks[0].parse.lastLineBlank = true;
  blockRecord& rootNow = r.open[0].fields;
  rootNow.End = std::max(rootNow.End, p.End);
  rootNow.parse.lastLineBlank = true;
  const int64_t oldAt = r.at;
  r.open.pop_back();
  r.closed.push_back({para, true, p.parse.lineChecked});
  r.leafSeg = -1;
  r.rewritten.clear();
  r.checked.clear();
  r.at = n;
  r.after = false;
  r.lineEnd = n;
  r.segs = segs.size();
  r.lineNumber += 1;
  r.tip = 0;
  r.restart = restart = n;
  r.restartAt = restartAt = Len();
  return tailClosed(para, -1, n, oldAt);
}

// The second half of nextParagraph alone: with only the root open at the resume point, at the
// start of a line that the append begins and does not end, whose first byte begins nothing, a
// paragraph is added and closed as the end of the text closes it, and the resume point moved
// after its line, as parsing the line would leave them.
bool Document::paragraphAtTop(int64_t n) {
  resumePoint& r = resume;
  if (r.after || r.at != cut || cut <= 0 || src[static_cast<size_t>(cut - 1)] != '\n' || tail != -1 || r.closed.size() > 1 ||
      !r.checked.empty() || !r.rewritten.empty() || r.segs != segs.size()) {
    return false;
  }
  const int64_t s = cut;
  const std::string_view line(src.data() + s, static_cast<size_t>(n - s));
  if (kLineMarker[static_cast<unsigned char>(line[0])] || std::memchr(line.data(), '\n', line.size()) != nullptr ||
      std::memchr(line.data(), '\r', line.size()) != nullptr) {
    return false;
  }
  // The arena back at the resume point: the root as it was there (the closing at the end of
  // the text changes only its next sibling), its closed last child with the flags it had.
  std::memcpy(static_cast<blockRecord*>(&blocks[0]), &r.open[0].fields, sizeof(blockRecord));
  for (const resumePoint::flags& f : r.closed) {
    blockState& ps = blocks[static_cast<size_t>(f.index)].parse;
    ps.lastLineBlank = f.lastLineBlank;
    ps.lineChecked = f.lineChecked;
  }
  blocks[0].parse.lastLineBlank = false;
  blockParser bp(*this, n, nullptr);
  const int newPara = bp.addParagraph(0, s, s, r.lineNumber + 1);
  restart = r.restart;
  restartAt = r.restartAt;
  const int64_t oldAt = r.at;
  r.at = s;
  r.after = true;
  r.lineEnd = n;
  r.blocks = Len();
  r.segs = segs.size();
  r.lineNumber += 1;
  r.tip = newPara;
  r.closed.clear();
  std::memcpy(&r.open[0].fields, static_cast<const blockRecord*>(&blocks[0]), sizeof(blockRecord));
  r.open.emplace_back(newPara, blocks[static_cast<size_t>(newPara)]);
  r.leafSeg = blocks[static_cast<size_t>(newPara)].segA;
  r.leafFirst = segs[static_cast<size_t>(r.leafSeg)];
  bp.closeOpen(newPara);
  tail = newPara;
  cut = n;
  if (!refs.empty() || !notes.empty()) refsChanged(removedMap(), newPara, oldAt);
  unheal();
  return true;
}

// An append that ends the streaming tail paragraph's line, known to stay paragraph text, in an
// item of a list at the top level, maybe in items of lists in it, and begins an item with text
// (after a task marker, when there is one) that stays paragraph text however the line goes on:
// either the next item of one of those lists, or the first of a list in the innermost item. The
// blocks the new line closes take their final ends, the item and its paragraph (and list) are
// added and closed again as the end of the text closes them, and the resume point is moved after
// the new line, as parsing the two lines would leave them, without putting the arena back to the
// resume point and reading the lines.
bool Document::nextItem(int64_t shown) {
  resumePoint& r = resume;
  const int64_t n = static_cast<int64_t>(src.size());
  const size_t depth = r.open.size();
  if (!r.valid || shown != n || cut >= n || !tailInTopItems()) return false;
  const int para = tail;
  const int64_t lineEnd = tailLineEnd(), s = lineEnd + 1;
  if (lineEnd < 0 || std::memchr(src.data() + s, '\n', static_cast<size_t>(n - s)) != nullptr) return false;
  auto byte = [&](int64_t k) { return static_cast<unsigned char>(src[static_cast<size_t>(k)]); };
  // The new line: spaces the open items take as far as they take them, then an item marker,
  // fewer than four spaces on, one to four spaces and text whose first byte begins nothing.
  // The first item that does not take the indentation is followed by another of its list, with
  // the same marker; when all take it, a list begins in the last one (ordered from 1 only, as
  // it interrupts the paragraph).
  int64_t k = s;
  while (k < n && byte(k) == ' ') ++k;
  const int64_t marker = k;
  int64_t used = 0;
  size_t j = 2;  // position of the first item the line does not continue, depth for none
  for (; j + 1 < depth; j += 2) {
    const blockRecord& it = r.open[j].fields;
    const int64_t need = it.parse.markerOffset + it.parse.padding;
    if (marker - s - used < need) break;
    used += need;
  }
  const bool sub = j >= depth;
  if (marker - s - used > 3 || k >= n) return false;
  int32_t number = 0;
  const bool ordered = isDigit(byte(k));
  if (ordered) {
    while (k < n && k - marker < 9 && isDigit(byte(k))) number = number * 10 + (byte(k++) - '0');
  }
  if (k >= n) return false;
  const unsigned char m = byte(k);
  if (sub) {
    if (ordered ? (m != '.' && m != ')') || number != 1 : (m != '-' && m != '*' && m != '+')) return false;
    if (r.open[depth - 2].fields.parse.nest + 2 >= 90) return false;
  } else {
    const blockRecord& l = r.open[j - 1].fields;
    if (l.Ordered != ordered || l.Marker != m) return false;
  }
  ++k;
  const int64_t spaces = k;
  while (k < n && k - spaces < 4 && byte(k) == ' ') ++k;
  if (k == spaces || k >= n) return false;
  // The item's text, or after a task marker and the spaces after it, the text of its paragraph.
  const int64_t text = k;
  int64_t body = k;
  Task task = TaskNone;
  if ((ext & ExtTaskItems) && byte(k) == '[' && k + 3 < n && (byte(k + 1) == ' ' || byte(k + 1) == 'x' || byte(k + 1) == 'X') &&
      byte(k + 2) == ']' && byte(k + 3) == ' ') {
    task = byte(k + 1) == ' ' ? TaskUnchecked : TaskChecked;
    body = k + 4;
    while (body < n && byte(body) == ' ') ++body;
  }
  if (body >= n || kLineMarker[byte(body)]) return false;
  closeLeaf(lineEnd);
  blockParser bp(*this, n, nullptr);
  // The blocks the new line closes (the items from position j on and the lists in them) are put
  // back as they were open and closed again, deepest first, as the new item closes them.
  const size_t keep = sub ? depth - 1 : j;  // blocks open after the line, before the new ones
  for (size_t q = keep; q + 1 < depth; ++q) {
    parser::Block& blk = blocks[static_cast<size_t>(r.open[q].index)];
    const int32_t tightFrom = blk.parse.tightFrom;
    const bool looseFinal = blk.parse.looseFinal;
    std::memcpy(static_cast<blockRecord*>(&blk), &r.open[q].fields, sizeof(blockRecord));
    blk.parse.tightFrom = tightFrom;
    blk.parse.looseFinal = looseFinal;
  }
  // The deepest block that stays open, as the resume point keeps it once the line is read.
  const int host = r.open[keep - 1].index;
  blockRecord& hostNow = r.open[keep - 1].fields;
  hostNow.parse.tightFrom = blocks[static_cast<size_t>(host)].parse.tightFrom;
  hostNow.parse.looseFinal = blocks[static_cast<size_t>(host)].parse.looseFinal;
  blocks[static_cast<size_t>(host)].End = std::max(blocks[static_cast<size_t>(host)].End, hostNow.End);
  for (size_t q = depth - 1; q-- > keep;) bp.finalizeBlock(r.open[q].index);
  hostNow.End = std::max(hostNow.End, blocks[static_cast<size_t>(r.open[keep].index)].End);
  if (sub) hostNow.End = std::max(hostNow.End, blocks[static_cast<size_t>(para)].End);
  // The blocks that stay open are open again for the end of the text to close.
  for (size_t q = 1; q < keep; ++q) blocks[static_cast<size_t>(r.open[q].index)].parse.open = true;
  const int newPara = bp.addItem(host, sub, ordered, m, s, marker, static_cast<int32_t>(marker - s - used), body, number,
                                 static_cast<int32_t>(text - marker), r.lineNumber + 1);
  const int newItem = blocks[static_cast<size_t>(newPara)].Parent;
  blocks[static_cast<size_t>(newItem)].End = static_cast<int32_t>(text);
  blocks[static_cast<size_t>(newItem)].Task = task;
  const int top = sub ? blocks[static_cast<size_t>(newItem)].Parent : newItem;
  hostNow.parse.lastChild = top;
  // The resume point after the new line (blockParser::capture).
  const int64_t oldAt = r.at;
  r.at = s;
  r.after = true;
  r.lineEnd = n;
  r.blocks = Len();
  r.segs = segs.size();
  r.lineNumber += 1;
  r.tip = newPara;
  const int first = r.open[1].index;
  r.restartAt = blocks[static_cast<size_t>(first)].parse.joined > 0 ? blocks[static_cast<size_t>(first)].parse.joined : first;
  r.restart = blocks[static_cast<size_t>(r.restartAt)].parse.firstLine;
  restart = r.restart;
  restartAt = r.restartAt;
  // The new open blocks take the places of those closed, their fields copied in at once.
  const size_t want = keep + (sub ? 3 : 2);
  while (r.open.size() < want) r.open.push_back(r.open.back());
  r.open.erase(r.open.begin() + static_cast<std::ptrdiff_t>(want), r.open.end());
  auto put = [&](size_t q, int index) {
    resumePoint::openBlock& o = r.open[q];
    o.index = index;
    o.extra = -1;
    std::memcpy(&o.fields, static_cast<const blockRecord*>(&blocks[static_cast<size_t>(index)]), sizeof(blockRecord));
  };
  if (sub) put(keep, top);
  put(want - 2, newItem);
  put(want - 1, newPara);
  return tailMoved(bp, para, newPara, n, oldAt);
}

// An append that ends the streaming tail paragraph's line, known to stay paragraph text, in
// items of lists at the top level, and leaves after it an unfinished line of spaces only (the
// indentation of the item's next line, say). Read as it stands, that line is blank: the
// items take it, the paragraph does not and is closed, and the paragraph and its item are
// marked as ending in a blank line. Their lists' tightness does not change, as nothing follows
// the last item or its last block. The resume point moves to the start of that line, before it
// is read, as the block parser captures it there: the line is read again when it goes on.
bool Document::blankAfterItemLine(int64_t shown) {
  resumePoint& r = resume;
  const int64_t n = static_cast<int64_t>(src.size());
  const size_t depth = r.open.size();
  if (!r.valid || shown != n || cut >= n || src.back() != ' ' || !tailInTopItems()) return false;
  const int64_t lineEnd = tailLineEnd();
  if (lineEnd < 0) return false;
  for (int64_t k = lineEnd + 1; k < n; ++k) {
    if (src[static_cast<size_t>(k)] != ' ') return false;
  }
  const int para = tail;
  const int item = r.open[depth - 2].index;
  closeLeaf(lineEnd);
  parser::Block& p = blocks[static_cast<size_t>(para)];
  p.parse.lastLineBlank = true;
  blocks[static_cast<size_t>(item)].parse.lastLineBlank = true;
  for (int a = blocks[static_cast<size_t>(item)].Parent; a >= 0; a = blocks[static_cast<size_t>(a)].Parent) {
    blocks[static_cast<size_t>(a)].parse.lastLineBlank = false;
  }
  for (int i = para; i > 0;) {
    const int up = blocks[static_cast<size_t>(i)].Parent;
    blocks[static_cast<size_t>(up)].End = std::max(blocks[static_cast<size_t>(up)].End, blocks[static_cast<size_t>(i)].End);
    i = up;
  }
  // The resume point at the start of the blank line, after the paragraph's line.
  const int64_t oldAt = r.at;
  if (r.after) {
    r.at = lineEnd + 1;
    r.after = false;
    r.lineEnd = r.at;
    r.segs = segs.size();
    blockRecord& saved = r.open.back().fields;
    saved.segB = p.segB;
    saved.End = p.End;
    r.leafFirst = segs[static_cast<size_t>(p.segA)];
  }
  return tailClosed(para, -1, n, oldAt);
}

// The append after blankAfterItemLine (or a parse that left the same): the line that read as
// blank goes on with text that may continue the paragraph. The blocks are taken back to how
// the text up to that line's start leaves them, which differs only in the paragraph being the
// open tail and neither it nor its item ending in a blank line, and the line is then taken on
// as extendLine takes it. When it is not, the parse reads it from there as from any resume
// point. False then.
bool Document::itemLineGoesOn(int64_t shown) {
  resumePoint& r = resume;
  const int64_t n = static_cast<int64_t>(src.size());
  const size_t depth = r.open.size();
  if (!r.valid || r.after || tail != -1 || shown != n || cut >= n || r.at >= cut || r.at <= 0 || r.segs != segs.size() ||
      src[static_cast<size_t>(r.at - 1)] != '\n' || !topItemsOpen()) {
    return false;
  }
  const int para = r.open.back().index;
  const int item = r.open[depth - 2].index;
  if (para != Len() - 1) return false;
  parser::Block& p = blocks[static_cast<size_t>(para)];
  if (p.Kind != Paragraph || p.Open || !p.parse.lastLineBlank || p.segA == p.segB || p.segB != static_cast<int32_t>(segs.size()) ||
      segs.back().end != r.at - 1 || !blocks[static_cast<size_t>(item)].parse.lastLineBlank) {
    return false;
  }
  // The line so far is spaces only, and its first byte after them begins nothing.
  int64_t i = r.at;
  while (i < n && src[static_cast<size_t>(i)] == ' ') ++i;
  if (i < cut || i >= n || kLineMarker[static_cast<unsigned char>(src[static_cast<size_t>(i)])]) return false;
  p.Open = true;
  p.parse.lastLineBlank = false;
  blocks[static_cast<size_t>(item)].parse.lastLineBlank = false;
  touch(p);
  // Its inlines, parsed plainly while it was closed, are set aside beside the seam by
  // extendLine, as a resume sets them aside, for the next inline parse to take the front from.
  tail = para;
  cut = r.at;
  return extendLine(shown);
}

// Where the segment of line [s, e) begins when the line is one more line of the streaming tail
// paragraph that no more bytes on it can change, -1 when it may be anything else. The blocks open
// are lists, items and quotes around the paragraph (see extendLine), and the line's first byte
// after its indentation and the quote markers it continues, which hold no tab, begins nothing:
// the line is paragraph text, in the paragraph when the items take their indentation and the
// quotes their markers (the segment begins at that byte), and lazily when one does not (it
// begins where those before that one left off).
int64_t Document::continuation(int64_t s, int64_t e) const {
  auto byte = [&](int64_t k) { return static_cast<unsigned char>(src[static_cast<size_t>(k)]); };
  int64_t i = s;
  while (i < e && byte(i) == ' ') ++i;
  if (i >= e) return -1;
  if (byte(i) != '>') {
    // No quote's marker: the line continues no quote, so it is lazy from the first one on.
    if (kLineMarker[byte(i)]) return -1;
    int64_t used = 0;
    for (const resumePoint::openBlock& o : resume.open) {
      if (o.fields.Kind == Quote) return s + used;
      if (o.fields.Kind != Item) continue;
      const int64_t need = o.fields.parse.markerOffset + o.fields.parse.padding;
      if (i - s - used < need) return s + used;
      used += need;
    }
    return i;
  }
  int64_t at = s, lazy = -1;
  for (const resumePoint::openBlock& o : resume.open) {
    if (o.fields.Kind == Item) {
      const int64_t need = o.fields.parse.markerOffset + o.fields.parse.padding;
      int64_t k = at;
      while (k < e && k - at < need && byte(k) == ' ') ++k;
      if (k - at < need) {
        lazy = at;
        break;
      }
      at = k;
    } else if (o.fields.Kind == Quote) {
      // Up to three spaces, the marker and one space after it.
      int64_t k = at;
      while (k < e && k - at < 3 && byte(k) == ' ') ++k;
      if (k >= e || byte(k) != '>') {
        lazy = at;
        break;
      }
      at = k + 1;
      if (at < e && byte(at) == ' ') ++at;
    }
  }
  i = at;
  while (i < e && byte(i) == ' ') ++i;
  if (i >= e || kLineMarker[byte(i)]) return -1;
  return lazy >= 0 ? lazy : i;
}

// Whether block b is a paragraph whose last segment, the last of all, ends at `end` on a line
// that more bytes on it cannot turn into anything but paragraph text.
bool Document::paragraphLine(const parser::Block& b, int64_t end, bool known) const {
  if (b.Kind != Paragraph || b.segB == b.segA || b.segB != static_cast<int32_t>(segs.size())) return false;
  const seg& last = segs.back();
  if (last.end != end) return false;
  // A paragraph that begins with "[" may hold definitions or a task marker, which its later
  // bytes decide.
  const seg& first = segs[static_cast<size_t>(b.segA)];
  const std::string_view front = std::string_view(src).substr(static_cast<size_t>(first.start), static_cast<size_t>(first.end - first.start));
  if (!front.empty() && front[0] == '[' && !parser::bracketFrontSettled(front)) return false;
  if (known) return true;
  // The line so far must already be paragraph text for good: not a line that more bytes could
  // turn into an underline, a break, a delimiter row, a fence, a list marker or math (all made
  // of marker bytes only), nor one whose first byte may open HTML, a definition or a table row.
  std::string_view line = std::string_view(src).substr(static_cast<size_t>(last.start), static_cast<size_t>(end - last.start));
  // The first bytes of the text may be the front of a byte-order mark, which is no text once whole.
  if (last.start == 0 && line.size() < 3 && std::string_view("\xEF\xBB\xBF").starts_with(line)) return false;
  while (!line.empty() && (line[0] == ' ' || line[0] == '\t')) line.remove_prefix(1);
  if (line.empty() || line[0] == '<' || line[0] == '|') return false;
  // No line that begins with "[" is made of marker bytes only.
  if (line[0] == '[') return parser::bracketFrontSettled(line);
  for (char c : line) {
    if (!kLineMarker[static_cast<unsigned char>(c)]) return true;
  }
  return false;
}

namespace {

// Bytes of a last line of block markers that more bytes may make something else (see
// displayCut), and the bytes a shown text may end in only when it is cut: those, white space
// and the bytes of a character that may be unfinished.
constexpr std::string_view kCutMarkers = "-=*+#>|_~`:.)0123456789";
constexpr std::array<bool, 256> kCutMarker = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : kCutMarkers) t[c] = true;
  return t;
}();
constexpr std::array<bool, 256> kHeldAtEnd = [] {
  std::array<bool, 256> t{};
  for (int c = 0x80; c < 256; ++c) t[static_cast<size_t>(c)] = true;
  for (unsigned char c : kCutMarkers) t[c] = true;
  t[' '] = t['\t'] = true;
  return t;
}();

}  // namespace

void Document::parseTail() {
  // Where the shown text ends depends on the source only, which the parse leaves as it is.
  // Most texts end in a byte that is whole and no marker, and are shown whole.
  const int64_t n = static_cast<int64_t>(src.size());
  const int64_t shown = !streaming || n == 0 || !kHeldAtEnd[static_cast<unsigned char>(src.back())] ? n : displayCut();
  // An append that only lengthened the tail's last line made and removed no block and moved
  // none under another parent: the chain around the last block is the one the last update
  // noted, and nothing open is watched, so there is nothing to compare.
  if (extendLine(shown)) return;
  watchBegin();
  parseTailNow(shown);
  watchEnd();
}

Document::watched Document::watch(int i) const {
  const parser::Block& b = blocks[static_cast<size_t>(i)];
  watched x;
  x.index = i;
  x.kind = b.Kind;
  x.healed = b.healed;
  x.start = b.Start;
  x.end = b.End;
  x.level = b.Level;
  x.next = b.Next;
  x.rev = b.rev;
  return x;
}

void Document::watchBegin() { watching.clear(); }

void Document::watchOpen() {
  if (!resume.valid) return;
  // The blocks open at the resume point are mostly those around the last one.
  for (const resumePoint::openBlock& ob : resume.open) {
    if (ob.index > 0 && ob.index < Len() && std::find(watchingLast.begin(), watchingLast.end(), ob.index) == watchingLast.end())
      watching.push_back(watch(ob.index));
  }
}

void Document::watchEnd() {
  // The last block and those around it now are left out: they change as the text grows. A
  // block that was around the last one (watchingLast, as the last update left it) and is not
  // now has mostly been ended by the update; it is taken as changed without comparing. Mostly
  // the same blocks are around it as before.
  size_t k = 0;
  int top = Len() - 1;
  for (; top > 0 && k < watchingLast.size() && watchingLast[k] == top; top = blocks[static_cast<size_t>(top)].Parent) ++k;
  if (top > 0 || k < watchingLast.size()) {
    // Both chains run from the last block to the top, their indices falling, so one walk down
    // the new one meets each block of the old one still in it.
    int at = Len() - 1;
    for (int x : watchingLast) {
      if (x >= Len()) {
        touch(Len());
        continue;
      }
      while (at > x) at = blocks[static_cast<size_t>(at)].Parent;
      if (at != x) touch(x);
    }
    watchingLast.clear();
    for (int j = Len() - 1; j > 0; j = blocks[static_cast<size_t>(j)].Parent) watchingLast.push_back(j);
  }
  if (watching.empty()) return;
  int around[64];
  int n = 0;
  bool deep = false;
  for (int i = Len() - 1; i > 0; i = blocks[static_cast<size_t>(i)].Parent) {
    if (n == 64) {
      deep = true;
      break;
    }
    around[n++] = i;
  }
  for (const watched& x : watching) {
    if (x.index >= Len())
      touch(Len());
    else if ((deep || std::find(around, around + n, x.index) == around + n) && !(watch(x.index) == x))
      touch(x.index);
  }
}

void Document::parseTailNow(int64_t shown) {
  if (nextItem(shown) || nextParagraph(shown) || blankAfterItemLine(shown) || itemLineGoesOn(shown) || codeLines(shown) ||
      tableLines(shown) || heldLines(shown)) {
    return;
  }
  // The short paths above change the blocks around the last one only; the parse below may
  // change those open at the resume point too.
  watchOpen();
  if (resume.valid && resume.blocks <= Len() && (resume.after ? resume.lineEnd : resume.at) <= shown) {
    // The text before the last line read is unchanged, so the parse picks up at that line
    // with the open blocks as they were there: the work follows the open leaf block and its
    // containers, not the size of the open top-level block.
    // The open leaf is parsed again too, and a paragraph of definitions only is dropped, its
    // index going to the next block, which may be a new footnote definition: notes from the
    // leaf on are new.
    const int leaf = resume.open.back().index;
    int s = std::min(resume.blocks, leaf);
    const size_t defsKept = resume.defs;
    int64_t o = 0;
    removedMap removed = truncateToResume(&o);
    if (parseShown(nullptr, true, shown, &removed, &s, &o) == false && defs.size() >= defsKept) {
      // A definition found now may begin before the line read again (its title or destination
      // arrived on this line): the blocks that used its label must see it.
      for (size_t k = defsKept; k < defs.size(); ++k) o = std::min(o, defs[k].ref.at);
    }
    // The leaf open at the resume point is usually closed again as it was, when the line read
    // again begins a new block: it keeps its inlines and revision at once, instead of when it
    // is next read, by which time a later append has dropped them.
    if (leaf > 0 && leaf < Len()) {
      parser::Block& lb = blocks[static_cast<size_t>(leaf)];
      if (!lb.inlOK && (lb.Kind == Paragraph || lb.Kind == Heading || lb.Kind == TableCell)) lb.inlOK = adopt(leaf);
    }
    refsChanged(removed, s, o);
    unheal();
    return;
  }
  int ra = restartAt;
  int64_t r = restart;
  removedMap removed = truncate(ra, r);
  parseShown(nullptr, false, shown, &removed, &ra, &r);
  refsChanged(removed, ra, r);
  unheal();
}

bool Document::parseShown(resyncState* rs, bool resumed, int64_t shown, removedMap* removed, int* s, int64_t* o) {
  int64_t x = shown >= 0 ? shown : displayCut();
  const size_t newDefs = defs.size();  // definitions from here on are found by this parse
  if (parse(resumed ? resume.at : restart, x, rs, resumed)) return true;
  if (streaming && (ext & ExtTables)) {
    const int64_t h = heldTableRow(x);
    if (h < x) {
      // The open top-level block is parsed again up to the held lines. What it defined before
      // this update and no longer does counts as removed (what this parse found and takes back
      // never was), and all it defines counts as new.
      std::unordered_set<std::string> found;
      if (removed != nullptr) {
        for (size_t k = newDefs; k < defs.size(); ++k) found.insert(defs[k].key + '@' + std::to_string(defs[k].ref.at));
        for (const auto& [label, index] : notes) {
          if (s != nullptr && index >= *s) found.insert(removedNote(label));
        }
      }
      removedMap more = truncate(restartAt, restart);
      if (removed != nullptr) {
        for (auto& [key, ref] : more) {
          if (found.count(key[0] == ' ' ? key : key + '@' + std::to_string(ref.at)) == 0) removed->emplace(key, std::move(ref));
        }
      }
      if (s != nullptr) *s = std::min(*s, restartAt);
      if (o != nullptr) *o = std::min(*o, restart);
      parse(restart, h, nullptr);
      x = h;
    }
  }
  cut = x;
  return false;
}

void Document::saveInline(int b, bool sourceKept) {
  parser::Block& blk = blocks[static_cast<size_t>(b)];
  if (!blk.inlOK || blk.segB == blk.segA) return;
  oldInline oi;
  oi.at = segs[static_cast<size_t>(blk.segA)].start;
  oi.rev = blk.rev;
  oi.sameSource = sourceKept;
  if (!sourceKept) oi.text = std::string(contentOf(b).first);
  oi.segs.assign(segs.begin() + blk.segA, segs.begin() + blk.segB);
  oi.inl = std::move(blk.inl);
  oi.labels = std::move(blk.labels);
  oi.healed = blk.healed;
  oldInl.push_back(std::move(oi));
}

// Puts the arena back into its state at the resume point. Returns the definitions removed, and
// in o the offset from which definitions count as new.
Document::removedMap Document::truncateToResume(int64_t* o) {
  removedMap removed;
  resumePoint& r = resume;
  r.valid = false;
  oldInl.clear();
  // The open leaf is parsed again; its cache may be taken over like those of removed blocks.
  // The list the seam describes (the streaming tail's, or the last tail's when the line read
  // last looked blank and closed it) waits beside the seam instead, as when its line grows
  // (extendLine), since its next inline parse takes the front from it: set aside, a long
  // block's segments would be copied on every such append.
  const int leaf = r.open.back().index;
  if (leaf > 0 && leaf < Len()) {
    if (!(streaming && keepBesideSeam(leaf))) saveInline(leaf, true);
  }
  for (int b = r.blocks; b < Len(); ++b) saveInline(b, true);
  for (int b : r.checked) {
    if (b < Len()) blocks[static_cast<size_t>(b)].parse.lineChecked = false;
  }
  const bool firstKept = r.rewritten.empty() &&
                         (r.leafSeg < 0 || (static_cast<size_t>(r.leafSeg) < segs.size() && segs[static_cast<size_t>(r.leafSeg)] == r.leafFirst));
  for (resumePoint::openBlock& ob : r.open) {
    // What a list learnt about its finished items since stays true, when the item that
    // followed them began before the line read again: that line may yet turn out to be no
    // item at all (a thematic break, say).
    parser::Block& now = blocks[static_cast<size_t>(ob.index)];
    blockRecord& blk = ob.fields;
    if (blk.Kind == List && now.Kind == List && now.parse.tightFrom < r.blocks &&
        (now.parse.tightFrom > blk.parse.tightFrom || now.parse.looseFinal)) {
      blk.parse.tightFrom = now.parse.tightFrom;
      blk.parse.looseFinal = now.parse.looseFinal;
    }
    // So does what was found of its segments that stay, unless the first was rewritten since.
    if (now.segA == blk.segA && now.sliceTo > blk.sliceTo && (blk.segA != r.leafSeg || firstKept)) {
      blk.sliceTo = std::min(now.sliceTo, blk.segB);
    }
    // And the content put together from the lines that stay, which is the front of the
    // content now: the lines read since are cut off its end. Otherwise it is put together
    // again when next asked for.
    bool textKept = false;
    if (now.segA == blk.segA && !now.text.empty() && now.segB >= blk.segB && blk.segB > blk.segA &&
        (blk.segA != r.leafSeg || firstKept)) {
      size_t added = 0;
      for (int k = blk.segB; k < now.segB; ++k) {
        const seg& s = segs[static_cast<size_t>(k)];
        added += 1 + static_cast<size_t>(s.pad) + static_cast<size_t>(s.end - s.start);
      }
      if (added < now.text.size()) {
        now.text.resize(now.text.size() - added);
        textKept = true;
      }
    }
    if (!textKept) now.text.clear();
  }
  if (r.blocks < Len()) touch(r.blocks);
  blocks.resize(static_cast<size_t>(r.blocks));
  // The resume point is used up here (valid is off), so its lists move back.
  for (resumePoint::openBlock& ob : r.open) {
    parser::Block& now = blocks[static_cast<size_t>(ob.index)];
    std::memcpy(static_cast<blockRecord*>(&now), &ob.fields, sizeof(blockRecord));
    if (ob.extra >= 0) {
      resumePoint::openExtra& x = r.extras[static_cast<size_t>(ob.extra)];
      now.Align = std::move(x.align);
      now.info = std::move(x.info);
      now.inl = std::move(x.inl);
      now.labels = std::move(x.labels);
    } else {
      now.Align.clear();
      now.info.clear();
      now.inl.clear();
      now.labels.clear();
    }
  }
  for (const resumePoint::flags& f : r.closed) {
    blockState& ps = blocks[static_cast<size_t>(f.index)].parse;
    ps.lastLineBlank = f.lastLineBlank;
    ps.lineChecked = f.lineChecked;
  }
  segs.resize(r.segs);
  segsChanged(r.segs);
  if (r.leafSeg >= 0 && static_cast<size_t>(r.leafSeg) < segs.size() && !(segs[static_cast<size_t>(r.leafSeg)] == r.leafFirst)) {
    segs[static_cast<size_t>(r.leafSeg)] = r.leafFirst;
    segsChanged(static_cast<size_t>(r.leafSeg));
  }
  for (auto it = r.rewritten.rbegin(); it != r.rewritten.rend(); ++it) {
    segs[static_cast<size_t>(it->first)] = it->second;
    segsChanged(static_cast<size_t>(it->first));
  }
  r.rewritten.clear();
  *o = r.at;
  for (size_t k = r.defs; k < defs.size(); ++k) {
    const definition& d = defs[k];
    *o = std::min(*o, d.ref.at);
    auto it = refs.find(d.key);
    if (it != refs.end() && it->second.at == d.ref.at) {
      removed.emplace(it->first, std::move(it->second));
      refs.erase(it);
    }
  }
  if (defs.size() > r.defs) defs.resize(r.defs);
  // A note whose block is gone, or whose index now holds the open leaf put back (a paragraph
  // of definitions only was dropped and a footnote definition took its index), is removed.
  for (auto it = notes.begin(); it != notes.end();) {
    if (it->second >= r.blocks || blocks[static_cast<size_t>(it->second)].Kind != FootnoteDefinition) {
      linkRef lr;
      lr.at = -1;
      removed.emplace(removedNote(it->first), lr);
      it = notes.erase(it);
    } else {
      ++it;
    }
  }
  return removed;
}

Document::removedMap Document::truncate(int s, int64_t o, bool sourceKept) {
  removedMap removed;
  resume.valid = false;
  oldInl.clear();
  for (int b = s; b < Len(); ++b) saveInline(b, sourceKept);
  if (s < Len()) touch(s);
  blocks[0].Next = s;
  if (static_cast<size_t>(s) < blocks.size()) {
    blocks[0].parse.lastChild = blocks[static_cast<size_t>(s)].parse.prev;
    segs.resize(static_cast<size_t>(blocks[static_cast<size_t>(s)].segMark));
    segsChanged(segs.size());
  }
  if (static_cast<size_t>(s) < blocks.size()) blocks.resize(static_cast<size_t>(s));
  // The root's end is the largest end of its children; those that stay keep theirs.
  const int lc = blocks[0].parse.lastChild;
  blocks[0].End = lc > 0 && lc < Len() ? blocks[static_cast<size_t>(lc)].End : 0;
  defs.erase(std::remove_if(defs.begin(), defs.end(), [o](const definition& d) { return d.ref.at >= o; }), defs.end());
  for (auto it = refs.begin(); it != refs.end();) {
    if (it->second.at >= o) {
      removed.emplace(it->first, std::move(it->second));
      it = refs.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = notes.begin(); it != notes.end();) {
    if (it->second >= s) {
      linkRef r;
      r.at = -1;
      removed.emplace(removedNote(it->first), r);
      it = notes.erase(it);
    } else {
      ++it;
    }
  }
  return removed;
}

void Document::dropCache(parser::Block& b) {
  b.inlOK = false;
  b.inl.clear();
  b.labels.clear();
  ++b.rev;
  touch(b);
}

void Document::refsChanged(const removedMap& removed, int s, int64_t o) {
  if (removed.empty() && refs.empty() && notes.empty()) return;  // nothing defined, before or now
  std::unordered_set<std::string> changed;
  for (const auto& [key, ref] : removed) {
    if (!key.empty() && key[0] == ' ') {
      if (notes.find(key.substr(2)) == notes.end()) changed.insert(key.substr(1));
      continue;
    }
    auto it = refs.find(key);
    if (it == refs.end() || it->second.dest != ref.dest || it->second.title != ref.title ||
        it->second.open != ref.open) {
      changed.insert(key);
    }
  }
  for (const auto& [key, ref] : refs) {
    if (ref.at < o) continue;
    auto it = removed.find(key);
    if (it == removed.end() || it->second.dest != ref.dest || it->second.title != ref.title ||
        it->second.open != ref.open) {
      changed.insert(key);
    }
  }
  for (const auto& [label, index] : notes) {
    if (index < s) continue;
    if (removed.find(removedNote(label)) == removed.end()) changed.insert("^" + label);
  }
  if (changed.empty()) return;
  auto uses = [&](const std::vector<std::string>& labels) {
    for (const std::string& l : labels) {
      if (changed.count(l) > 0) return true;
    }
    return false;
  };
  for (oldInline& oi : oldInl) {
    if (uses(oi.labels)) {
      oi.text.clear();
      oi.sameSource = false;
      oi.healed = true;  // never taken over again
    }
  }
  for (parser::Block& b : blocks) {
    if (!b.inlOK || !uses(b.labels)) continue;
    dropCache(b);
    // What the lists, items and quotes around it show changes too: a reader keeps them whole
    // while their revisions stay.
    for (int p = b.Parent; p > 0; p = blocks[static_cast<size_t>(p)].Parent) {
      ++blocks[static_cast<size_t>(p)].rev;
      touch(p);
    }
  }
  if (seam.kept && uses(seam.keptLabels)) seam = inlineSeam{};
}

void Document::unheal() {
  if (healedAt >= 0 && healedAt < Len() && !(streaming && healedAt == tail)) {
    parser::Block& b = blocks[static_cast<size_t>(healedAt)];
    if (b.healed) {
      dropCache(b);
      b.healed = false;
      touch(b);
    }
    healedAt = -1;
  }
  // And the other way round: a block kept from before, parsed plainly then, may have become
  // the streaming tail (a table's last cell when the lines after the table are held back).
  if (streaming && tail > 0 && tail < Len()) {
    parser::Block& t = blocks[static_cast<size_t>(tail)];
    if (t.inlOK && !t.healed) dropCache(t);
  }
}

int64_t Document::displayCut() const {
  const int64_t n = static_cast<int64_t>(src.size());
  if (!streaming) return n;
  // Most texts end in a byte that is whole and no marker, and are shown whole.
  if (n == 0 || !kHeldAtEnd[static_cast<unsigned char>(src.back())]) return n;
  int64_t cutAt = n;
  // An incomplete last character waits for its remaining bytes.
  int cont = 0;
  for (int64_t i = n - 1; i >= 0 && cont < 3; --i) {
    const unsigned char c = static_cast<unsigned char>(src[static_cast<size_t>(i)]);
    if (c < 0x80) break;
    if ((c & 0xC0) == 0x80) {
      ++cont;
      continue;
    }
    int need = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    if (need == 0 || 1 + cont >= need) break;
    if (cont >= 1) {
      const unsigned char c2 = static_cast<unsigned char>(src[static_cast<size_t>(i + 1)]);
      unsigned char lo = 0x80, hi = 0xBF;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
      if (c2 < lo || c2 > hi) break;
    }
    cutAt = i;
    break;
  }
  // A last line that is only a short block marker may still become something else.
  int64_t e = cutAt;
  while (e > 0 && (src[static_cast<size_t>(e - 1)] == ' ' || src[static_cast<size_t>(e - 1)] == '\t')) --e;
  int64_t b = e;
  while (b > 0 && e - b <= 3 && kCutMarker[static_cast<unsigned char>(src[static_cast<size_t>(b - 1)])]) --b;
  const int64_t len = e - b;
  if (len == 0 || len > 3) return cutAt;
  int64_t ls = b;
  while (ls > 0 && (src[static_cast<size_t>(ls - 1)] == ' ' || src[static_cast<size_t>(ls - 1)] == '\t')) --ls;
  if (ls > 0 && src[static_cast<size_t>(ls - 1)] != '\n' && src[static_cast<size_t>(ls - 1)] != '\r') return cutAt;
  return ls;
}

int64_t Document::heldTableRow(int64_t cutAt) const {
  if (tail <= 0 || tail >= Len()) return cutAt;
  const parser::Block& b = blocks[static_cast<size_t>(tail)];
  if (b.Kind != Paragraph) return cutAt;
  auto startsWithPipe = [&](const seg& s) {
    int64_t i = s.start;
    while (i < s.end && (src[static_cast<size_t>(i)] == ' ' || src[static_cast<size_t>(i)] == '\t')) ++i;
    return i < s.end && src[static_cast<size_t>(i)] == '|';
  };
  int earliest = -1;
  for (int k = b.segB - 1; k >= b.segA && startsWithPipe(segs[static_cast<size_t>(k)]); --k) earliest = k;
  if (earliest < 0) return cutAt;
  int64_t ls = segs[static_cast<size_t>(earliest)].start;
  while (ls > 0 && src[static_cast<size_t>(ls - 1)] != '\n' && src[static_cast<size_t>(ls - 1)] != '\r') --ls;
  return ls;
}

void Document::restartBefore(int64_t a, int* d, int64_t* ro) const {
  // The parse restarts one top-level block before the change, so that a change can still merge
  // into or re-form the block above it.
  int e = -1, before = -1;
  for (int c = 1; c < Len() && blocks[static_cast<size_t>(c)].parse.firstLine <= a; c = blocks[static_cast<size_t>(c)].Next) {
    before = e;
    e = c;
  }
  // A table split off a paragraph begins on the paragraph's first line, so the block before it
  // is the paragraph itself: the block one before is the one before the paragraph, which the
  // paragraph's first line may join once the change is made (a table's row, a lazy line).
  if (e > 0 && blocks[static_cast<size_t>(e)].parse.joined > 0) {
    const int j = blocks[static_cast<size_t>(e)].parse.joined;
    before = -1;
    for (int c = 1; c < j; c = blocks[static_cast<size_t>(c)].Next) before = c;
  }
  if (before < 0) {
    *d = 1;
    *ro = 0;
    return;
  }
  if (blocks[static_cast<size_t>(before)].parse.joined > 0) before = blocks[static_cast<size_t>(before)].parse.joined;
  *d = before;
  *ro = blocks[static_cast<size_t>(before)].parse.firstLine;
}

void Document::edit(int64_t a, int64_t b, std::string_view t) {
  watchBegin();
  watchOpen();
  editNow(a, b, t);
  watchEnd();
}

void Document::editNow(int64_t a, int64_t b, std::string_view t) {
  seam = inlineSeam{};
  segsChanged(0);
  const int64_t delta = static_cast<int64_t>(t.size()) - (b - a);
  int d = 1;
  int64_t ro = 0;
  restartBefore(a, &d, &ro);
  std::vector<parser::Block> oldBlocks;
  if (static_cast<size_t>(d) < blocks.size()) oldBlocks.assign(blocks.begin() + d, blocks.end());
  const std::vector<seg> oldSegs = segs;
  const std::vector<definition> oldDefs = defs;
  const int64_t oldRestart = restart;
  const int oldRestartAt = restartAt;
  const int oldTail = tail;
  const int64_t oldCut = cut;

  removedMap removed = truncate(d, ro, false);
  std::string ns;
  ns.reserve(src.size() + t.size());
  ns.append(src, 0, static_cast<size_t>(a));
  ns.append(t);
  ns.append(src, static_cast<size_t>(b), std::string::npos);
  src = std::move(ns);
  restart = ro;
  restartAt = d;

  resyncState rs;
  rs.insertedEnd = a + static_cast<int64_t>(t.size());
  rs.oldEnd = b;
  rs.delta = delta;
  rs.old = &oldBlocks;
  int from = d;
  int64_t fromOffset = ro;
  if (parseShown(&rs, false, -1, &removed, &from, &fromOffset)) {
    const size_t i = static_cast<size_t>(rs.found);
    const int f = Len() - (d + static_cast<int>(i));
    const int64_t L = oldBlocks[i].parse.firstLine;
    for (size_t k = i; k < oldBlocks.size(); ++k) {
      parser::Block nb = std::move(oldBlocks[k]);
      if (nb.Parent > 0) nb.Parent += f;
      nb.Next += f;
      nb.Start += static_cast<int32_t>(delta);
      nb.End += static_cast<int32_t>(delta);
      nb.parse.firstLine += static_cast<int32_t>(delta);
      if (nb.parse.joined > 0) nb.parse.joined += f;
      // The sibling before: the first block taken over follows the root's last child made by
      // the parse (a later truncation at it makes that one the last child again).
      if (k == i) {
        nb.parse.prev = blocks[0].parse.lastChild;
      } else if (nb.parse.prev >= 0) {
        nb.parse.prev += f;
      }
      nb.parse.lastChild = -1;
      const int32_t before = static_cast<int32_t>(segs.size());
      for (int32_t j = nb.segA; j < nb.segB; ++j) {
        seg sg = oldSegs[static_cast<size_t>(j)];
        sg.start += static_cast<int32_t>(delta);
        sg.end += static_cast<int32_t>(delta);
        segs.push_back(sg);
      }
      nb.segMark = nb.segA = before;
      nb.sliceTo = 0;
      nb.segB = static_cast<int32_t>(segs.size());
      if (nb.textS >= 0) nb.textS += static_cast<int32_t>(delta);
      if (nb.inlOK) {
        for (Inline& in : nb.inl) {
          in.Start += delta;
          in.End += delta;
        }
      }
      const int idx = Len();
      const bool top = nb.Parent == 0;
      const bool note = nb.Kind == FootnoteDefinition;
      std::string label = note ? NormalizeLabel(nb.info) : std::string();
      blocks.push_back(std::move(nb));
      if (top) {
        blocks[0].parse.lastChild = idx;
        blocks[0].End = std::max(blocks[0].End, blocks[static_cast<size_t>(idx)].End);
      }
      if (note) notes.emplace(std::move(label), idx);
    }
    blocks[0].Next = Len();
    for (const definition& def : oldDefs) {
      if (def.ref.at < L) continue;
      definition nd = def;
      nd.ref.at += delta;
      defs.push_back(nd);
      refs.emplace(nd.key, nd.ref);
    }
    if (oldRestart >= L) {
      restart = oldRestart + delta;
      restartAt = oldRestartAt + f;
    }
    if (oldTail >= d + static_cast<int>(i)) tail = oldTail + f;
    cut = oldCut + delta;
  }
  refsChanged(removed, from, fromOffset);
  unheal();
}

}  // namespace kivo::parser
