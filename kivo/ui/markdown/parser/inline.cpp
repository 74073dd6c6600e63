// Inline parser: the byte dispatcher and leaf constructs (text, breaks, escapes, entities, code
// spans, math, angle-bracket autolinks, raw HTML), delimiter runs and brackets (emphasis,
// strikethrough, links, images, footnote references), link syntax shared with the block parser,
// and the final text merge and flattening.
//
// Every forward search that can fail is remembered for the rest of the string, brackets are
// deactivated through a barrier instead of a walk down the stack, and the tree is walked with
// loops over its links, so that the work is linear in the content and the stack depth fixed.
#include "kivo/ui/markdown/parser/inline.h"

#include <algorithm>
#include <cstring>

#include "base/unicode.h"
#include "base/utf8.h"

namespace kivo::parser {

// ---- character classes ----

bool isUnicodeSpace(char32_t r) {
  // The vertical tab is left out of the ASCII set, so next to a delimiter run it does not count as
  // white space.
  if (r < 0x80) return r == '\t' || r == '\n' || r == '\f' || r == '\r' || r == ' ';
  return base::unicode::IsSpaceSeparator(r);
}

// Symbols count as punctuation beside the ASCII marks, so a currency sign or an arrow next to a
// delimiter run affects whether the run may open or close.
bool isPunct(char32_t r) {
  if (r < 0x80) return isEscapable(static_cast<unsigned char>(r));
  return base::unicode::IsPunct(r) || base::unicode::IsSymbol(r);
}

bool isAlnum(char32_t r) {
  if (r < 0x80) return isAlnumASCII(static_cast<unsigned char>(r));
  return base::unicode::IsLetter(r) || base::unicode::IsDigit(r);
}

// ---- labels ----

std::string NormalizeLabel(std::string_view label) {
  // A run of blanks is held back as one pending space and written only before a later byte, and
  // only when something precedes it. That trims both ends and squeezes the middle: "  foo \n bar "
  // becomes "FOO BAR". A label of blanks alone gives an empty key, which callers must refuse.
  std::string collapsed;
  collapsed.reserve(label.size());
  bool space = false;
  bool ascii = true;
  for (char c : label) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      space = true;
      continue;
    }
    if (space && !collapsed.empty()) collapsed += ' ';
    space = false;
    collapsed += c;
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  }
  if (ascii) {
    for (char& c : collapsed) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return collapsed;
  }
  // Beyond ASCII, upper casing alone is not enough to fold case: sharp s is rewritten as "ss"
  // between lowering and raising, so that "Straße" and "STRASSE" give the same key.
  std::string lower = base::unicode::ToLower(collapsed);
  std::string ss;
  ss.reserve(lower.size());
  for (size_t i = 0; i < lower.size(); ++i) {
    // At the last byte, compare sees a single byte and cannot match the pair, so the loop needs no
    // bounds check of its own.
    if (lower.compare(i, 2, "\xC3\x9F") == 0) {
      ss += "ss";
      ++i;
    } else {
      ss += lower[i];
    }
  }
  return base::unicode::ToUpper(ss);
}

// Keeps the labels in the order they were first used, without duplicates. Whoever empties the list
// must empty the set with it, as takeLabels does, or the set would go on rejecting labels the list
// no longer has.
void inlineParser::recordLabel(const std::string& key) {
  // Most texts use a few labels, which are looked for in the list itself; the set takes over
  // when it grows.
  constexpr size_t kFew = 16;
  if (labels.size() < kFew) {
    if (std::find(labels.begin(), labels.end(), key) != labels.end()) return;
    labels.push_back(key);
    // The push that makes the sixteenth entry copies the whole list into the set. From then on the
    // set alone decides whether a label is new, so it must hold the first sixteen too.
    if (labels.size() == kFew) labelSet.insert(labels.begin(), labels.end());
    return;
  }
  if (labelSet.insert(key).second) labels.push_back(key);
}

// The reference returned points into a slot or into labelLong and holds only until a later call
// overwrites it, so callers use the key at once or copy it.
const std::string& inlineParser::labelKey(std::string_view raw) {
  // A streamed paragraph's links are parsed again with every append: the labels normalised
  // last are remembered, each in the slot its text hashes to.
  if (raw.size() > kLabelMemoBytes) {
    labelLong = NormalizeLabel(raw);
    return labelLong;
  }
  if (labelMemos.empty()) labelMemos.resize(kLabelMemos);
  // Masking with kLabelMemos - 1 picks a slot evenly only while kLabelMemos is a power of two. Two
  // texts that share a slot simply replace each other, since the raw text is compared before the
  // key is used.
  labelMemo& m = labelMemos[std::hash<std::string_view>{}(raw) & (kLabelMemos - 1)];
  if (!m.used || m.raw != raw) {
    m.raw.assign(raw);
    m.key = NormalizeLabel(raw);
    m.used = true;
  }
  return m.key;
}

// ---- content offsets ----

void offsetMap::prepare(const Document& doc, int block, int64_t from) {
  const Block& b = doc.blocks[static_cast<size_t>(block)];
  segs_.clear();
  ends_.clear();
  starts_.clear();
  pairs_.clear();
  // A block without segments has no content to map, so mapOther answers with the block's start for
  // any offset.
  if (b.segB == b.segA) {
    kind_ = 3;
    base_ = b.Start;
    return;
  }
  // The content is one unbroken stretch of the source, so its start is enough and no tables are
  // built.
  if (b.textS >= 0) {
    kind_ = 0;
    base_ = b.textS;
    return;
  }
  const seg& first = doc.segs[static_cast<size_t>(b.segA)];
  // A table cell's content lacks the backslash of each "\|" pair. pairs_ keeps the content offset
  // of each such pipe, in rising order, for the binary search in mapOther. For the source a\|b the
  // content is a|b and pairs_ holds 1.
  if (first.cell) {
    kind_ = 1;
    cellStart_ = first.start;
    cellLen_ = first.end - first.start;
    std::string_view t = std::string_view(doc.src).substr(static_cast<size_t>(first.start), static_cast<size_t>(cellLen_));
    int64_t content = 0;
    for (size_t i = 0; i < t.size(); ++i, ++content) {
      if (t[i] == '\\' && i + 1 < t.size() && t[i + 1] == '|') {
        pairs_.push_back(content);
        ++i;
      }
    }
    return;
  }
  kind_ = 2;
  // c is the content offset at which line firstSeg begins. Content lines are joined by one line
  // feed, and a line may begin with pad bytes that have no source of their own.
  int64_t c = 0;
  int firstSeg = b.segA;
  if (from > 0 && !b.text.empty()) {
    // Only the lines from the one holding `from` on are mapped, found from the end of the
    // content: a streamed piece lies near the end of what may be a long block.
    c = static_cast<int64_t>(b.text.size());
    int k = b.segB;
    while (k > b.segA) {
      --k;
      // Walks back by whole lines until one begins at or before from. With lines of 3 and 4 bytes
      // the content is 8 long: for from = 5 the last line begins at 4 and the walk stops there;
      // for from = 2 it goes on to 4 - 1 - 3 = 0. Offsets before the line found are not mapped
      // properly afterwards.
      const seg& sg = doc.segs[static_cast<size_t>(k)];
      c -= (sg.end - sg.start) + sg.pad;
      if (c <= from) break;
      --c;  // the line feed before it
    }
    firstSeg = k;
  }
  for (int i = firstSeg; i < b.segB; ++i) {
    const seg& sg = doc.segs[static_cast<size_t>(i)];
    segs_.push_back(sg);
    // starts_ and ends_ are content offsets, pad included. The extra 1 steps over the line feed,
    // which belongs to neither line's range.
    int64_t w = (sg.end - sg.start) + sg.pad;
    starts_.push_back(c);
    ends_.push_back(c + w);
    c += w + 1;
  }
}

int64_t offsetMap::mapOther(int64_t k) const {
  switch (kind_) {
    case 1: {
      if (k <= 0) return cellStart_;
      // Content byte k-1 sits at source cellStart + (k-1) + (pairs at or before it); the answer
      // is just past it.
      auto it = std::upper_bound(pairs_.begin(), pairs_.end(), k - 1);
      // For the source a\|b, offset 2 (just past the pipe) finds one pair at or before byte 1 and
      // maps to cellStart_ + 3. Offset 1 finds none and maps to cellStart_ + 1, in front of the
      // backslash, so a range that begins at the pipe takes in its backslash.
      int64_t before = it - pairs_.begin();
      int64_t off = k + before;
      if (off > cellLen_) return cellStart_ + std::min(cellLen_, k);
      return cellStart_ + off;
    }
    case 2: {
      // lower_bound gives an offset equal to a line's end to that line and not to the next, so the
      // position of the line feed maps to the end of the line before it. Offsets past the last end
      // use the last line.
      auto it = std::lower_bound(ends_.begin(), ends_.end(), k);
      size_t i = it == ends_.end() ? segs_.size() - 1 : static_cast<size_t>(it - ends_.begin());
      const seg& sg = segs_[i];
      int64_t kk = k - starts_[i];
      // Offsets within the pad have no source byte and clamp to the line's start. With pad 2 and
      // source 10 to 15, line offsets 0 to 2 give 10 and offset 4 gives 12.
      return sg.start + std::max<int64_t>(0, std::min<int64_t>(sg.end - sg.start, kk - sg.pad));
    }
    default:
      return base_;
  }
}

// ---- tree ----

bool inlineParser::textIsRange(const inode& n) const {
  // Tells whether a node shows exactly the source bytes it spans. The first test settles it
  // without comparing bytes; an escape such as "\*" spans two bytes but shows one and fails.
  // joinTexts relies on this to merge by range.
  if (!n.owned) {
    if (n.ts == n.start && n.te == n.end) return true;
  }
  if (n.start < 0 || n.end > static_cast<int64_t>(s.size()) || n.start > n.end) return false;
  return textOf(n) == s.substr(static_cast<size_t>(n.start), static_cast<size_t>(n.end - n.start));
}

// Growing nodes may move it, so any inode reference taken before this call is dead after it.
// Callers therefore keep indices and look the node up again.
int32_t inlineParser::newNode(InlineKind kind, int64_t start, int64_t end) {
  nodes.emplace_back(kind, start, end);
  return static_cast<int32_t>(nodes.size() - 1);
}

// Expects a child that is not linked anywhere: its old siblings are not told. To move a node,
// unlink it first, as the loops that fill links and emphasis do.
void inlineParser::appendChild(int32_t parent, int32_t child) {
  inode& c = nodes[static_cast<size_t>(child)];
  inode& p = nodes[static_cast<size_t>(parent)];
  c.parent = parent;
  c.next = -1;
  c.prev = p.last;
  if (p.last >= 0) {
    nodes[static_cast<size_t>(p.last)].next = child;
  } else {
    p.first = child;
  }
  p.last = child;
}

// Takes the node out with its own children still attached. Its next is cleared too, so a loop over
// siblings has to read next before calling this.
void inlineParser::unlink(int32_t x) {
  inode& n = nodes[static_cast<size_t>(x)];
  if (n.parent >= 0) {
    inode& p = nodes[static_cast<size_t>(n.parent)];
    if (p.first == x) p.first = n.next;
    if (p.last == x) p.last = n.prev;
  }
  if (n.prev >= 0) nodes[static_cast<size_t>(n.prev)].next = n.next;
  if (n.next >= 0) nodes[static_cast<size_t>(n.next)].prev = n.prev;
  n.parent = n.prev = n.next = -1;
}

// Places b right behind a under the same parent, and makes it the parent's last child if a was.
// For a node just created the unlink does nothing.
void inlineParser::insertAfter(int32_t a, int32_t b) {
  unlink(b);
  inode& na = nodes[static_cast<size_t>(a)];
  inode& nb = nodes[static_cast<size_t>(b)];
  nb.parent = na.parent;
  nb.prev = a;
  nb.next = na.next;
  if (na.next >= 0) {
    nodes[static_cast<size_t>(na.next)].prev = b;
  } else if (na.parent >= 0) {
    nodes[static_cast<size_t>(na.parent)].last = b;
  }
  nodes[static_cast<size_t>(a)].next = b;
}

void inlineParser::addText(int64_t a, int64_t b) {
  if (a >= b) return;
  // Index 0 is the root, so a last child is a real node only when above 0; -1 means none.
  int32_t lc = nodes[0].last;
  if (lc > 0) {
    inode& l = nodes[static_cast<size_t>(lc)];
    // Only a plain text that ends exactly at a, and still shows its whole span, is extended. The
    // nodes of delimiters, brackets and escapes are not plain: emphasis later trims or removes
    // delimiter nodes, and must not take ordinary text with them.
    if (l.kind == InlineText && l.plain && l.end == a && !l.owned && l.ts == l.start && l.te == l.end) {
      l.end = l.te = b;
      return;
    }
  }
  int32_t n = newNode(InlineText, a, b);
  nodes[static_cast<size_t>(n)].te = b;
  nodes[static_cast<size_t>(n)].plain = true;
  appendChild(0, n);
}

// ts to te is what is shown, a to b what is spanned in the source. For "\*" at 5 the text is 6 to
// 7 and the span 5 to 7.
int32_t inlineParser::addLiteralRange(int64_t ts, int64_t te, int64_t a, int64_t b) {
  int32_t n = newNode(InlineText, a, b);
  inode& x = nodes[static_cast<size_t>(n)];
  x.ts = ts;
  x.te = te;
  appendChild(0, n);
  return n;
}

int32_t inlineParser::addLiteralOwned(std::string text, int64_t a, int64_t b) {
  int32_t n = newNode(InlineText, a, b);
  setOwned(n, std::move(text));
  appendChild(0, n);
  return n;
}

// ---- driver ----

int64_t inlineParser::runBlock(Document& doc, int i, bool healFlag, int64_t* lead) {
  d = &doc;
  ext = doc.ext;
  clearLabels();
  // No bracket is hidden to begin with. dispatch gives a bracket found at hide an empty text,
  // which flatten then leaves out.
  hide = -1;
  auto [content, textS] = doc.contentOf(i);
  (void)textS;
  size_t a = 0, b = content.size();
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  while (a < b && ws(content[a])) ++a;
  while (b > a && ws(content[b - 1])) --b;
  // The tree's offsets count from the trimmed start, and *lead is what flatten adds to get back to
  // offsets in the content.
  std::string_view T = content.substr(a, b - a);
  *lead = static_cast<int64_t>(a);
  if (!healFlag) {
    run(T);
    return static_cast<int64_t>(T.size());
  }
  bool done = false;
  // limit is where the real content ends in the parsed text. flatten clamps offsets past it and
  // marks a link that ends past it as pending. When done is set, the tree is already there and a
  // second run is not needed.
  const int64_t limit = heal(T, &done);
  if (!done) run(healBuf);
  return limit;
}

// The order matters: the tree has to be finished before flatten reads it, and the offset map has
// to describe this block by then. flatten moves strings out of the working tree, so it can be
// called once for each run.
std::vector<Inline> inlineParser::parse(Document& doc, int i, bool healFlag, std::vector<std::string>* labelsOut) {
  int64_t lead = 0;
  const int64_t limit = runBlock(doc, i, healFlag, &lead);
  omap.prepare(doc, i);
  std::vector<Inline> out;
  flatten(lead, limit, out);
  takeLabels(labelsOut);
  return out;
}

void inlineParser::takeLabels(std::vector<std::string>* out) {
  // With no labels the caller's list is left as it was, not emptied.
  if (labels.empty()) return;
  *out = std::move(labels);
  labels.clear();
  labelSet.clear();
}

// Parses content from from to to by itself and appends the entries to out. With settled set it
// returns false when later text could still change the reading, and then neither out nor labelsOut
// has been touched, so the caller can try a different end.
bool inlineParser::piece(Document& doc, int i, std::string_view content, int64_t from, int64_t to, bool settled,
                         std::vector<Inline>* out, std::vector<std::string>* labelsOut) {
  d = &doc;
  ext = doc.ext;
  clearLabels();
  hide = -1;
  const std::string_view text = content.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
  runOpenKept(text, settled);
  // A piece that is to settle ends where the seam may stand: when only emphasis openers keep
  // it from settling, its state is kept for the rest and the next piece, which begin with it.
  if (settled && keepRun()) return false;
  runClose();
  // Each of these means that text after the piece could change it: a construct that ran out of
  // input, an emphasis opener without a closer, an open bracket, open display math, or a code span
  // not closed.
  if (settled && (unsettled || !leftover.empty() || lastB >= 0 || openMath >= 0 || !codeSpansClosed(text))) return false;
  // The map covers only the lines from from on, which is enough because flatten adds from to
  // offsets that are never negative.
  omap.prepare(doc, i, from);
  joinLead = frontJoins;
  flatten(from, static_cast<int64_t>(text.size()), *out);
  joinLead = false;
  takeLabels(labelsOut);
  return true;
}

// Parses what follows the settled pieces, from from to the end of the content without its trailing
// blanks. lead and from are both content offsets, while heal is given the distance between them. A
// false return leaves out, labelsOut and clean unwritten.
bool inlineParser::rest(Document& doc, int i, std::string_view content, int64_t lead, int64_t from, const healFront& f,
                        std::vector<Inline>* out, std::vector<std::string>* labelsOut, bool* clean) {
  d = &doc;
  ext = doc.ext;
  clearLabels();
  hide = -1;
  size_t b = content.size();
  while (b > static_cast<size_t>(lead) && (content[b - 1] == ' ' || content[b - 1] == '\t' || content[b - 1] == '\n')) --b;
  const std::string_view T = content.substr(static_cast<size_t>(lead), b - static_cast<size_t>(lead));
  bool done = false;
  const int64_t limit = heal(T, &done, static_cast<size_t>(from - lead), f);
  if (limit < 0) return false;
  if (!done) {
    runOpenKept(healBuf);
    runClose();
  }
  // Positions in the tree count from from, so the open code position is shifted to a content
  // offset for the caller.
  if (openCode.at >= 0) openCode.at += from;
  // The result is clean only if the text was parsed as it stands up to its very end, nothing is
  // open or undecided, and the last top-level node is a text reaching that end. A final link or
  // code span fails this even when it is complete.
  const int32_t lastTop = nodes[0].last;
  *clean = done && static_cast<size_t>(limit) == healBuf.size() && static_cast<size_t>(limit + from - lead) == T.size() &&
           leftover.empty() && lastB < 0 && openMath < 0 && !unsettled && lastTop > 0 &&
           nodes[static_cast<size_t>(lastTop)].kind == InlineText && nodes[static_cast<size_t>(lastTop)].end == limit;
  omap.prepare(doc, i, from);
  // The first text may be glued to the last entry of out only if an earlier piece exists, that is,
  // when from is past lead.
  joinLead = from > lead && frontJoins;
  flatten(from, limit, *out);
  joinLead = false;
  takeLabels(labelsOut);
  return true;
}

void inlineParser::run(std::string_view S) {
  runOpen(S);
  runClose();
}

// Resets the working state and reads S, but does not join texts yet, so the delimiter nodes and
// leftover openers can still be inspected. s is only a view: the buffer behind S must stay
// unchanged until flatten has run.
void inlineParser::runOpen(std::string_view S) {
  s = S;
  pos = 0;
  nodes.clear();
  strs.clear();
  linkCount = 0;
  // Node 0 is the root. Everything is first appended to it, and moves into links or emphasis once
  // those are closed.
  nodes.emplace_back();
  dl.clear();
  br.clear();
  leftover.clear();
  leftoverAt.clear();
  last = lastB = -1;
  linkBarrier = 0;
  unsettled = false;
  forgetScans();
  readOn();
}

void inlineParser::readOn() {
  // The loop ends only because each branch of dispatch moves pos forward by at least one byte; a
  // new construct must keep to that, on failure as well.
  const int64_t n = static_cast<int64_t>(s.size());
  nodes[0].end = n;
  while (pos < n) dispatch();
  processEmphasis(0, true);
}

void inlineParser::runClose() {
  joinTexts(0);
  if ((ext & ExtAutolinks) && (addressPass || s.find('@') != std::string_view::npos)) emailLinks(0);
}

void inlineParser::dispatch() {
  const int64_t n = static_cast<int64_t>(s.size());
  const int64_t p = pos;
  const unsigned char c = static_cast<unsigned char>(s[static_cast<size_t>(p)]);
  switch (c) {
    case '\n':
      lineBreak();
      return;
    case '!':
      if (p + 1 < n && s[static_cast<size_t>(p + 1)] == '[') {
        // The literal is appended before addBracket, which takes the root's last child as the
        // bracket's node. If the bracket finds no match, this literal simply remains as text.
        addLiteralRange(p, p == hide ? p : p + 2, p, p + 2);
        pos = p + 2;
        addBracket(true);
      } else {
        addText(p, p + 1);
        pos = p + 1;
      }
      return;
    case '$':
      // On failure dollarMath leaves pos where it was, and only this one "$" becomes text; a
      // second one behind it gets its own turn.
      if ((ext & ExtMath) && dollarMath()) return;
      addText(p, p + 1);
      pos = p + 1;
      return;
    case '&': {
      std::string decoded;
      int k = scanEntity(s, static_cast<size_t>(p), &decoded);
      if (k > 0) {
        addLiteralOwned(std::move(decoded), p, p + k);
        pos = p + k;
      } else {
        addText(p, p + 1);
        pos = p + 1;
      }
      return;
    }
    case '*':
    case '_':
      handleDelim(c);
      return;
    case ':':
      // plainRun stops at "://", so by the time urlLink is asked, the scheme in front of the colon
      // has already been added as text.
      if ((ext & ExtAutolinks) && urlLink()) return;
      addText(p, p + 1);
      pos = p + 1;
      return;
    case '<':
      angle();
      return;
    case '[':
      addLiteralRange(p, p == hide ? p : p + 1, p, p + 1);
      pos = p + 1;
      addBracket(false);
      return;
    case '\\':
      backslash();
      return;
    case ']':
      parseCloseBracket();
      return;
    case '`':
      codeSpan();
      return;
    case 'w':
      if ((ext & ExtAutolinks) && wwwLink()) return;
      plainRun();
      return;
    case '~':
      if (ext & ExtStrikethrough) {
        handleDelim(c);
      } else {
        addText(p, p + 1);
        pos = p + 1;
      }
      return;
    default:
      plainRun();
      return;
  }
}

void inlineParser::plainRun() {
  const size_t n = s.size();
  const unsigned char* u = reinterpret_cast<const unsigned char*>(s.data());
  // The byte at pos is taken without a test. This is what guarantees progress when a "w" that
  // starts no link ends up here although the table marks it as a trigger.
  size_t i = static_cast<size_t>(pos) + 1;
  for (;;) {
    // Four bytes at a time up to the four that hold a byte that may start markup.
    while (i + 4 <= n && !(kInlineTrigger[u[i]] | kInlineTrigger[u[i + 1]] | kInlineTrigger[u[i + 2]] | kInlineTrigger[u[i + 3]])) {
      i += 4;
    }
    while (i < n && !kInlineTrigger[u[i]]) ++i;
    if (i >= n) break;
    // The table does not know the options, so bytes that matter only to some extensions are
    // checked again here. A colon stops the run only as part of "://", so "note: this" is read in
    // one go.
    const unsigned char c = u[i];
    if (c == '~') {
      if (ext & ExtStrikethrough) break;
    } else if (c == '$') {
      if (ext & ExtMath) break;
    } else if (c == ':') {
      if ((ext & ExtAutolinks) && s.compare(i, 3, "://") == 0) break;
    } else if (c == 'w') {
      if ((ext & ExtAutolinks) && s.compare(i, 4, "www.") == 0) break;
    } else {
      break;
    }
    ++i;
  }
  addText(pos, static_cast<int64_t>(i));
  pos = static_cast<int64_t>(i);
}

void inlineParser::lineBreak() {
  const int64_t p = pos;
  ++pos;
  // Spaces before the line feed are cut from the last text and counted: "foo  " gives a hard
  // break, "foo " or "foo" a soft one. Only the last node is looked at, and tabs are not counted.
  int stripped = 0;
  int32_t lc = nodes[0].last;
  if (lc > 0 && nodes[static_cast<size_t>(lc)].kind == InlineText) {
    inode& l = nodes[static_cast<size_t>(lc)];
    std::string_view t = textOf(l);
    while (stripped < static_cast<int>(t.size()) && t[t.size() - 1 - static_cast<size_t>(stripped)] == ' ') ++stripped;
    if (stripped > 0) {
      // An owned text keeps its bytes in strs with ts as the index, so it has to be shortened
      // there; for the others moving te is enough.
      if (l.owned) {
        std::string& t2 = strs[static_cast<size_t>(l.ts)];
        t2.erase(t2.size() - static_cast<size_t>(stripped));
      } else {
        l.te -= stripped;
      }
      // A plain text's span shrinks with it, so it still shows exactly what it spans. Other nodes
      // keep their full source span.
      if (l.plain) l.end -= stripped;
    }
  }
  int32_t b = newNode(stripped >= 2 ? InlineLineBreak : InlineSoftBreak, p, p + 1);
  appendChild(0, b);
  while (pos < static_cast<int64_t>(s.size()) && isSpaceTab(static_cast<unsigned char>(s[static_cast<size_t>(pos)]))) ++pos;
}

void inlineParser::backslash() {
  const int64_t p = pos;
  const int64_t n = static_cast<int64_t>(s.size());
  // A backslash at the very end has nothing to escape and is shown as it is.
  if (p + 1 >= n) {
    addText(p, p + 1);
    pos = p + 1;
    return;
  }
  const unsigned char c = static_cast<unsigned char>(s[static_cast<size_t>(p + 1)]);
  if (c == '\n') {
    appendChild(0, newNode(InlineLineBreak, p, p + 2));
    pos = p + 2;
    while (pos < n && isSpaceTab(static_cast<unsigned char>(s[static_cast<size_t>(pos)]))) ++pos;
    return;
  }
  if ((ext & ExtMath) && (c == '(' || c == '[')) {
    const bool display = c == '[';
    int64_t& memo = display ? noBracket : noParen;
    if (!(memo >= 0 && p + 1 >= memo)) {
      size_t f = s.find(display ? "\\]" : "\\)", static_cast<size_t>(p + 2));
      // Without a closer nothing later in this text can have one either, so the position is kept
      // and later openers skip the search. Text still to come may bring one, hence unsettled.
      if (f == std::string_view::npos) {
        memo = p + 1;
        unsettled = true;
      } else if (static_cast<int64_t>(f) > p + 2) {
        // The node spans the delimiters, while its text is only what lies between them. An empty
        // pair such as "\(\)" does not get here and is read as two escapes.
        int32_t m = newNode(InlineMath, p, static_cast<int64_t>(f) + 2);
        nodes[static_cast<size_t>(m)].ts = p + 2;
        nodes[static_cast<size_t>(m)].te = static_cast<int64_t>(f);
        nodes[static_cast<size_t>(m)].display = display;
        appendChild(0, m);
        pos = static_cast<int64_t>(f) + 2;
        return;
      }
    }
  }
  // Also reached by "\(" and "\[" when they open no math: they then show a plain bracket, which
  // cannot start a link.
  if (isEscapable(c)) {
    addLiteralRange(p + 1, p + 2, p, p + 2);
    pos = p + 2;
    return;
  }
  addText(p, p + 1);
  pos = p + 1;
}

// Returns the offset just past the next run of exactly n backticks, or -1. n indexes the table of
// lengths, so it must not exceed 1000; codeSpan filters longer runs out before calling.
int64_t inlineParser::scanCloseBackticks(int64_t from, int64_t n) {
  if (scannedBackticks && from >= backticks[static_cast<size_t>(n)]) return -1;
  const size_t len = s.size();
  size_t i = static_cast<size_t>(from);
  for (;;) {
    const void* f = i < len ? std::memchr(s.data() + i, '`', len - i) : nullptr;
    if (!f) {
      scannedBackticks = true;
      return -1;
    }
    size_t b = static_cast<size_t>(static_cast<const char*>(f) - s.data());
    size_t e = static_cast<size_t>(runEnd(s.data() + b, s.data() + len, '`') - s.data());
    size_t runLen = e - b;
    if (runLen <= 1000) {
      backticks[runLen] = static_cast<int64_t>(b);
      backticksMax = std::max(backticksMax, runLen);
    }
    // Runs of another length are stepped over whole, so in "``a`b``" the single backtick is
    // content and the final pair closes.
    if (static_cast<int64_t>(runLen) == n) return static_cast<int64_t>(e);
    i = e;
  }
}

void inlineParser::codeSpan() {
  const int64_t p = pos;
  const int64_t q = runEnd(s.data() + p, s.data() + s.size(), '`') - s.data();
  const int64_t n = q - p;
  const int64_t e = n > 1000 ? -1 : scanCloseBackticks(q, n);
  if (e < 0) {
    if (n <= 1000) unsettled = true;
    // The whole run becomes text at once. Going on inside it would let a shorter part of the run
    // open a span.
    addText(p, q);
    pos = q;
    return;
  }
  std::string content(s.substr(static_cast<size_t>(q), static_cast<size_t>(e - n - q)));
  for (char& c : content) {
    if (c == '\n') c = ' ';
  }
  // One space is dropped from each end, but only if both are there and something else is between
  // them: "`` `a` ``" shows `a` with its backticks, while a span of spaces alone keeps them all.
  // Line feeds are already spaces here, so they count too.
  if (content.size() >= 2 && content.front() == ' ' && content.back() == ' ' &&
      content.find_first_not_of(' ') != std::string::npos) {
    content = content.substr(1, content.size() - 2);
  }
  int32_t node = newNode(InlineCode, p, e);
  setOwned(node, std::move(content));
  appendChild(0, node);
  pos = e;
}

bool inlineParser::dollarMath() {
  const int64_t p = pos;
  const int64_t n = static_cast<int64_t>(s.size());
  if (p + 1 < n && s[static_cast<size_t>(p + 1)] == '$') {
    if (noMath >= 0 && p >= noMath) return false;
    size_t f = s.find("$$", static_cast<size_t>(p + 2));
    if (f == std::string_view::npos) {
      unsettled = true;
      noMath = p;
      if (openMath == -1) openMath = p;
      return false;
    }
    std::string_view x = s.substr(static_cast<size_t>(p + 2), f - static_cast<size_t>(p + 2));
    // Display math with only blanks inside is refused, and its dollars are shown as text.
    if (x.find_first_not_of(" \t\n") == std::string_view::npos) return false;
    int32_t m = newNode(InlineMath, p, static_cast<int64_t>(f) + 2);
    nodes[static_cast<size_t>(m)].ts = p + 2;
    nodes[static_cast<size_t>(m)].te = static_cast<int64_t>(f);
    nodes[static_cast<size_t>(m)].display = true;
    appendChild(0, m);
    pos = static_cast<int64_t>(f) + 2;
    return true;
  }
  if (!(ext & ExtSingleDollar)) return false;
  if (p + 1 >= n) return false;
  unsigned char c = static_cast<unsigned char>(s[static_cast<size_t>(p + 1)]);
  // An opener may not be followed by a blank or a digit, so amounts like "$5" stay text.
  if (c == ' ' || c == '\t' || c == '\n' || isDigit(c)) return false;
  if (noDollar >= 0 && p >= noDollar) return false;
  for (int64_t i = p + 1; i < n; ++i) {
    char x = s[static_cast<size_t>(i)];
    if (x == '\\') {
      ++i;
      continue;
    }
    if (x == '\n' && i + 1 < n && s[static_cast<size_t>(i + 1)] == '\n') break;
    if (x == '$') {
      char before = s[static_cast<size_t>(i - 1)];
      // A "$" after a blank or before a digit cannot close, but the search goes on past it: in "$a
      // $5 b$" only the last one closes. For "$x$" at 0 the node spans 0 to 3 and its text 1 to 2.
      if (before == ' ' || before == '\t' || before == '\n') continue;
      if (i + 1 < n && isDigit(static_cast<unsigned char>(s[static_cast<size_t>(i + 1)]))) continue;
      int32_t m = newNode(InlineMath, p, i + 1);
      nodes[static_cast<size_t>(m)].ts = p + 1;
      nodes[static_cast<size_t>(m)].te = i;
      appendChild(0, m);
      pos = i + 1;
      return true;
    }
  }
  noDollar = p;
  unsettled = true;
  return false;
}

namespace {

bool emailLocalByte(unsigned char c) {
  // strchr also finds the terminating zero of its string, so a zero byte must be ruled out first.
  return isAlnumASCII(c) || (c != 0 && std::strchr(".!#$%&'*+/=?^_`{|}~-", c) != nullptr);
}

}  // namespace

// Returns the end of an autolink at p ("<"), or -1.
int64_t inlineParser::scanAutolink(int64_t p, bool* email) {
  const size_t n = s.size();
  size_t i = static_cast<size_t>(p) + 1;
  // URI: scheme, ":", then anything but controls, space, "<" and ">" up to ">".
  if (i < n && isLetter(static_cast<unsigned char>(s[i]))) {
    size_t j = i + 1;
    // Reads one character more than a scheme may have, so that one of 33 is seen as too long
    // instead of being cut to 32. One letter is too short: "<a:b>" is not an autolink.
    while (j < n && j - i < 33) {
      unsigned char c = static_cast<unsigned char>(s[j]);
      if (!(isAlnumASCII(c) || c == '+' || c == '.' || c == '-')) break;
      ++j;
    }
    size_t schemeLen = j - i;
    if (schemeLen >= 2 && schemeLen <= 32 && j < n && s[j] == ':') {
      size_t k = j + 1;
      while (k < n) {
        unsigned char c = static_cast<unsigned char>(s[k]);
        if (c <= ' ' || c == '<' || c == '>') break;
        ++k;
      }
      if (k < n && s[k] == '>') {
        *email = false;
        return static_cast<int64_t>(k + 1);
      }
    }
  }
  // E-mail address.
  size_t j = i;
  while (j < n && emailLocalByte(static_cast<unsigned char>(s[j]))) ++j;
  if (j == i || j >= n || s[j] != '@') return -1;
  ++j;
  for (;;) {
    size_t labelStart = j;
    while (j < n && j - labelStart < 64 && (isAlnumASCII(static_cast<unsigned char>(s[j])) || s[j] == '-')) ++j;
    size_t len = j - labelStart;
    // The test for an empty label comes first because the ones after it index the label's first
    // and last byte. As with the scheme, 64 bytes are read so that a label over 63 is noticed.
    if (len == 0 || len > 63 || s[labelStart] == '-' || s[j - 1] == '-') return -1;
    if (j < n && s[j] == '.') {
      ++j;
      continue;
    }
    if (j < n && s[j] == '>') {
      *email = true;
      return static_cast<int64_t>(j + 1);
    }
    return -1;
  }
}

void inlineParser::angle() {
  const int64_t p = pos;
  bool email = false;
  // The autolink is tried before the tag. Its end e lies past the ">", so the address is e - p - 2
  // bytes long; it is used as written, without unescaping, and only the destination of an e-mail
  // address gets the "mailto:".
  int64_t e = scanAutolink(p, &email);
  if (e > 0) {
    std::string_view addr = s.substr(static_cast<size_t>(p + 1), static_cast<size_t>(e - p - 2));
    int32_t link = newNode(InlineLink, p, e);
    nodes[static_cast<size_t>(link)].autoLink = true;
    setLink(link, email ? "mailto:" + std::string(addr) : std::string(addr));
    int32_t t = newNode(InlineText, p + 1, e - 1);
    nodes[static_cast<size_t>(t)].te = e - 1;
    appendChild(link, t);
    appendChild(0, link);
    pos = e;
    return;
  }
  int64_t k = scanHTMLTag(s, static_cast<size_t>(p), html);
  if (k > 0) {
    int32_t h = newNode(InlineHTML, p, p + k);
    nodes[static_cast<size_t>(h)].te = p + k;
    appendChild(0, h);
    pos = p + k;
    return;
  }
  // Only a blank after "<" rules out a tag or autolink whatever follows.
  if (p + 1 >= static_cast<int64_t>(s.size()) || !isTagSpace(static_cast<unsigned char>(s[static_cast<size_t>(p + 1)]))) {
    unsettled = true;
  }
  addText(p, p + 1);
  pos = p + 1;
}

// ---- delimiter runs ----

namespace {

// Classes of the characters around a delimiter run, as bits.
constexpr unsigned kSpaceClass = 1, kPunctClass = 2, kAlnumClass = 4;

// Gives ASCII the same classes as classOf, so that decoding is needed only for other characters. A
// change to isUnicodeSpace, isPunct or isAlnum below 0x80 has to be made here as well.
constexpr std::array<uint8_t, 128> kASCIIClass = [] {
  std::array<uint8_t, 128> t{};
  for (unsigned c = 0; c < 128; ++c) {
    const auto b = static_cast<unsigned char>(c);
    t[c] = static_cast<uint8_t>((c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' ? kSpaceClass : 0) |
                                (isEscapable(b) ? kPunctClass : 0) | (isAlnumASCII(b) ? kAlnumClass : 0));
  }
  return t;
}();

unsigned classOf(char32_t r) {
  return (isUnicodeSpace(r) ? kSpaceClass : 0) | (isPunct(r) ? kPunctClass : 0) | (isAlnum(r) ? kAlnumClass : 0);
}

}  // namespace

void inlineParser::handleDelim(unsigned char c) {
  const int64_t start = pos;
  const int64_t n = static_cast<int64_t>(s.size());
  while (pos < n && static_cast<unsigned char>(s[static_cast<size_t>(pos)]) == c) ++pos;
  const int64_t L = pos - start;
  // The classes of the characters on either side; most are ASCII, read from a table without
  // decoding. The start and end of the text count as white space.
  unsigned before = kSpaceClass, after = kSpaceClass;
  if (start > 0) {
    const unsigned char b = static_cast<unsigned char>(s[static_cast<size_t>(start - 1)]);
    before = b < 0x80 ? kASCIIClass[b] : classOf(base::utf8::DecodeLastRune(s.substr(0, static_cast<size_t>(start))).rune);
  }
  if (pos < n) {
    const unsigned char a = static_cast<unsigned char>(s[static_cast<size_t>(pos)]);
    after = a < 0x80 ? kASCIIClass[a] : classOf(base::utf8::DecodeRune(s.substr(static_cast<size_t>(pos))).rune);
  }
  const bool spaceBefore = before & kSpaceClass, spaceAfter = after & kSpaceClass;
  const bool punctBefore = before & kPunctClass, punctAfter = after & kPunctClass;
  // A run can open when text follows it and close when text precedes it. Next to punctuation it
  // also needs white space or punctuation on its other side.
  const bool left = !spaceAfter && (!punctAfter || spaceBefore || punctBefore);
  const bool right = !spaceBefore && (!punctBefore || spaceAfter || punctAfter);
  bool canOpen, canClose;
  // An underscore inside a word does neither: in snake_case the run is both left and right with no
  // punctuation around it, so both flags come out false and it stays text.
  if (c == '_') {
    canOpen = left && (!right || punctBefore);
    canClose = right && (!left || punctAfter);
  } else {
    canOpen = left;
    canClose = right;
  }
  // A single tilde between letters or digits, as in 1~2, stays text.
  if (c == '~' && L == 1 && (before & kAlnumClass) && (after & kAlnumClass)) canOpen = canClose = false;
  // The run gets its own node even if it takes no part in matching. Matching later trims that
  // node, and whatever is left over is shown.
  int32_t node = addLiteralRange(start, pos, start, pos);
  if (c == '~' && L > 2) return;
  if (!canOpen && !canClose) return;
  delim dm;
  dm.c = c;
  // n shrinks as characters are used up; orig keeps the original length, which the rule of three
  // in processEmphasis needs.
  dm.n = dm.orig = L;
  dm.node = node;
  dm.prev = last;
  dm.canOpen = canOpen;
  dm.canClose = canClose;
  dm.at = start;
  dl.push_back(dm);
  int32_t idx = static_cast<int32_t>(dl.size() - 1);
  if (last >= 0) dl[static_cast<size_t>(last)].next = idx;
  last = idx;
}

void inlineParser::removeDelim(int32_t i) {
  delim& x = dl[static_cast<size_t>(i)];
  if (x.prev >= 0) dl[static_cast<size_t>(x.prev)].next = x.next;
  if (x.next >= 0) dl[static_cast<size_t>(x.next)].prev = x.prev;
  if (last == i) last = x.prev;
  // The entry stays in dl, so indices to other runs hold; n = -1 marks it as gone. Only the list
  // of runs is changed, the node in the tree is not.
  x.n = -1;
  x.prev = x.next = -1;
}

// Matches the runs that begin at or after bottom, an offset in the text, and then drops them all
// from the list. The runs below bottom belong to the surrounding text and are left for a later
// call.
void inlineParser::processEmphasis(int64_t bottom, bool collect) {
  // Most texts of a streamed tail hold no delimiter at all.
  if (last < 0) return;
  // For each kind of closer, the offset below which a search for an opener is known to fail. Kinds
  // are told apart by length modulo 3, by character and by whether the run can also open, since
  // these decide which openers fit.
  int64_t openersBottom[3][6];
  for (auto& row : openersBottom) {
    for (int64_t& cell : row) cell = bottom;
  }
  int32_t closer = -1;
  for (int32_t x = last; x >= 0 && dl[static_cast<size_t>(x)].at >= bottom; x = dl[static_cast<size_t>(x)].prev) closer = x;
  while (closer >= 0) {
    delim& c = dl[static_cast<size_t>(closer)];
    if (!c.canClose) {
      closer = c.next;
      continue;
    }
    const int row = static_cast<int>(c.orig % 3);
    const int col = (c.c == '*' ? 0 : c.c == '_' ? 2 : 4) + (c.canOpen ? 1 : 0);
    int32_t op = c.prev;
    bool found = false;
    while (op >= 0 && dl[static_cast<size_t>(op)].at >= openersBottom[row][col]) {
      const delim& o = dl[static_cast<size_t>(op)];
      if (o.c == c.c && o.canOpen) {
        // In *foo**bar* the "**" can both open and close, and 1 + 2 is divisible by 3, so it may
        // not close the first "*". Runs whose lengths are both multiples of 3 are exempt.
        bool forbidden = (c.canOpen || o.canClose) && c.orig % 3 != 0 && (c.orig + o.orig) % 3 == 0;
        if (!forbidden) {
          found = true;
          break;
        }
      }
      op = o.prev;
    }
    if (found) {
      // Both return the next run to look at. For emphasis that is the same closer again while it
      // has characters left.
      closer = c.c == '~' ? insertStrike(op, closer) : insertEmph(op, closer);
    } else {
      // Later closers of this kind need not look further back than this one. A run that can also
      // open stays in the list, as it may still be matched from behind.
      openersBottom[row][col] = c.at;
      int32_t nx = c.next;
      if (!c.canOpen) removeDelim(closer);
      closer = nx;
    }
  }
  while (last >= 0 && dl[static_cast<size_t>(last)].at >= bottom) {
    const delim& x = dl[static_cast<size_t>(last)];
    if (collect && x.canOpen && x.n > 0) {
      // The openers without a partner are copied before removal, from the last to the first, so
      // the innermost one is at the front.
      leftover.push_back(x);
      leftoverAt.push_back(last);
    }
    removeDelim(last);
  }
}

// Characters are taken from the opener's right end and the closer's left end, so the first match
// is the innermost. In ***a*** the first pass uses two on each side and makes a strong node from 1
// to 6; the second uses the last ones and wraps it in emphasis from 0 to 7.
int32_t inlineParser::insertEmph(int32_t oi, int32_t ci) {
  delim& o = dl[static_cast<size_t>(oi)];
  delim& c = dl[static_cast<size_t>(ci)];
  const int64_t use = (o.n >= 2 && c.n >= 2) ? 2 : 1;
  o.n -= use;
  c.n -= use;
  const int32_t on = o.node, cn = c.node;
  inode& ol = nodes[static_cast<size_t>(on)];
  ol.end -= use;
  ol.te -= use;
  inode& cl = nodes[static_cast<size_t>(cn)];
  cl.start += use;
  cl.ts += use;
  // newNode may move the nodes, so ol and cl must not be used from here on; that is why the code
  // goes back to indices.
  const int32_t e = newNode(use == 2 ? InlineStrong : InlineEmphasis, nodes[static_cast<size_t>(on)].end,
                            nodes[static_cast<size_t>(cn)].start);
  for (int32_t x = nodes[static_cast<size_t>(on)].next; x >= 0 && x != cn;) {
    int32_t nx = nodes[static_cast<size_t>(x)].next;
    unlink(x);
    appendChild(e, x);
    x = nx;
  }
  insertAfter(on, e);
  // A run between the two could now only match across the new node's edge, so it leaves the list.
  // Its characters stay in the tree as text.
  for (int32_t x = dl[static_cast<size_t>(ci)].prev; x >= 0 && x != oi;) {
    int32_t px = dl[static_cast<size_t>(x)].prev;
    removeDelim(x);
    x = px;
  }
  if (dl[static_cast<size_t>(oi)].n == 0) {
    unlink(on);
    removeDelim(oi);
  }
  if (dl[static_cast<size_t>(ci)].n == 0) {
    int32_t nx = dl[static_cast<size_t>(ci)].next;
    unlink(cn);
    removeDelim(ci);
    return nx;
  }
  return ci;
}

int32_t inlineParser::insertStrike(int32_t oi, int32_t ci) {
  const int32_t on = dl[static_cast<size_t>(oi)].node, cn = dl[static_cast<size_t>(ci)].node;
  // Runs of different length make no strikethrough: in ~a~~ all tildes stay text. The runs are
  // still removed below, with those between them, so they are not tried again.
  if (dl[static_cast<size_t>(oi)].n == dl[static_cast<size_t>(ci)].n) {
    const int32_t e = newNode(InlineStrikethrough, nodes[static_cast<size_t>(on)].start, nodes[static_cast<size_t>(cn)].end);
    for (int32_t x = nodes[static_cast<size_t>(on)].next; x >= 0 && x != cn;) {
      int32_t nx = nodes[static_cast<size_t>(x)].next;
      unlink(x);
      appendChild(e, x);
      x = nx;
    }
    insertAfter(on, e);
    unlink(on);
    unlink(cn);
  }
  const int32_t next = dl[static_cast<size_t>(ci)].next;
  for (int32_t x = ci; x >= 0;) {
    int32_t px = dl[static_cast<size_t>(x)].prev;
    bool stop = x == oi;
    removeDelim(x);
    if (stop) break;
    x = px;
  }
  return next;
}

// ---- brackets ----

void inlineParser::addBracket(bool image) {
  // The enclosing bracket now has another bracket inside, so its own text can no longer serve as a
  // label, neither for a reference nor for a footnote.
  if (lastB >= 0) br[static_cast<size_t>(lastB)].bracketAfter = true;
  bracket b;
  // Must follow directly on adding the bracket's literal, with pos already past it: the node is
  // taken from the root's last child, and index is the first byte of the bracket's content.
  b.node = nodes[0].last;
  b.prev = lastB;
  b.index = pos;
  b.image = image;
  br.push_back(b);
  lastB = static_cast<int32_t>(br.size() - 1);
}

bool inlineParser::bracketActive(int32_t i) const {
  const bracket& b = br[static_cast<size_t>(i)];
  if (!b.active) return false;
  // Links may not contain links, so once one is made the "[" entries below the barrier are dead.
  // Images may contain links and ignore the barrier.
  return b.image || static_cast<size_t>(i) >= linkBarrier;
}

// Skips blanks with at most one line feed among them, so the parts of a link may be spread over
// lines but not across an empty one.
void inlineParser::spnl() {
  const int64_t n = static_cast<int64_t>(s.size());
  while (pos < n && isSpaceTab(static_cast<unsigned char>(s[static_cast<size_t>(pos)]))) ++pos;
  if (pos < n && s[static_cast<size_t>(pos)] == '\n') {
    ++pos;
    while (pos < n && isSpaceTab(static_cast<unsigned char>(s[static_cast<size_t>(pos)]))) ++pos;
  }
}

// Returns the label's length with its brackets, or 0. For "[]" that is 2, which lets callers tell
// the empty label from none. pos moves only on success.
int64_t inlineParser::parseLinkLabel() {
  const size_t n = s.size();
  size_t p = static_cast<size_t>(pos);
  if (p >= n || s[p] != '[') return 0;
  size_t i = p + 1;
  while (i < n && i - (p + 1) <= 999) {
    char c = s[i];
    if (c == '\\') {
      i += 2;
      continue;
    }
    if (c == '[') return 0;
    if (c == ']') {
      pos = static_cast<int64_t>(i + 1);
      return static_cast<int64_t>(i + 1 - p);
    }
    ++i;
  }
  return 0;
}

namespace {

// Bytes a link destination not in angle brackets takes as they are: all but white space,
// controls, parentheses, backslashes and ampersands.
constexpr std::array<bool, 256> kDestPlain = [] {
  std::array<bool, 256> t{};
  // Bytes from 0x80 up are plain, so characters in UTF-8 pass through whole.
  for (int c = 0x21; c < 0x100; ++c) t[static_cast<size_t>(c)] = c != 0x7F;
  for (unsigned char c : {'\\', '&', '(', ')'}) t[c] = false;
  return t;
}();

}  // namespace

// On success out has the unescaped destination and pos is just past it; on failure pos has not
// moved. The form in angle brackets may hold spaces and be empty, but may not cross a line.
bool inlineParser::parseLinkDestination(std::string* out) {
  const size_t n = s.size();
  size_t p = static_cast<size_t>(pos);
  if (p < n && s[p] == '<') {
    size_t i = p + 1;
    while (i < n) {
      char c = s[i];
      if (c == '\n' || c == '<') return false;
      if (c == '>') {
        unescapeInto(s.substr(p + 1, i - p - 1), out);
        pos = static_cast<int64_t>(i + 1);
        return true;
      }
      if (c == '\\' && i + 1 < n && isEscapable(static_cast<unsigned char>(s[i + 1]))) {
        i += 2;
      } else {
        ++i;
      }
    }
    return false;
  }
  size_t i = p;
  int depth = 0;
  // Whether the destination holds a backslash or an ampersand, which it must be unescaped for.
  bool escapes = false;
  while (i < n) {
    while (i < n && kDestPlain[static_cast<unsigned char>(s[i])]) ++i;
    if (i >= n) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\\' || c == '&') {
      escapes = true;
      // An escaped pair is skipped as a unit, so "\(" does not count towards the nesting of
      // parentheses.
      i += c == '\\' && i + 1 < n && isEscapable(static_cast<unsigned char>(s[i + 1])) ? 2 : 1;
      continue;
    }
    if (c == '(') {
      if (++depth > 32) return false;
    } else if (c == ')') {
      // A ")" without a partner ends the destination; in [a](b(c)d) the inner pair belongs to it
      // and the last one closes the link.
      if (depth == 0) break;
      --depth;
    } else if (c <= ' ' || c == 0x7F) {
      break;
    }
    ++i;
  }
  if (depth != 0) return false;
  // An empty destination counts only directly before ")", as in [a](). A definition with nothing
  // after its colon fails here.
  if (i == p && at(s, i) != ')') return false;
  if (escapes) {
    unescapeInto(s.substr(p, i - p), out);
  } else {
    out->assign(s.substr(p, i - p));
  }
  pos = static_cast<int64_t>(i);
  return true;
}

// pos moves only on success. A title in parentheses may not hold an unescaped "(", while the
// quoted forms may run over several lines.
bool inlineParser::parseLinkTitle(std::string* out) {
  const size_t n = s.size();
  size_t p = static_cast<size_t>(pos);
  if (p >= n) return false;
  char open = s[p];
  char close;
  if (open == '"' || open == '\'') {
    close = open;
  } else if (open == '(') {
    close = ')';
  } else {
    return false;
  }
  size_t i = p + 1;
  while (i < n) {
    char c = s[i];
    if (c == '\\') {
      i += 2;
      continue;
    }
    if (c == close) {
      unescapeInto(s.substr(p + 1, i - p - 1), out);
      pos = static_cast<int64_t>(i + 1);
      return true;
    }
    if (open == '(' && c == '(') return false;
    ++i;
  }
  return false;
}

void inlineParser::parseCloseBracket() {
  const int64_t p = pos;
  const int64_t m = p + 1;
  pos = m;
  if (lastB < 0) {
    addText(p, m);
    return;
  }
  const int32_t bi = lastB;
  // The bracket was switched off by a link inside it. It is dropped all the same, so that the next
  // "]" is matched with the one before it.
  if (!bracketActive(bi)) {
    addText(p, m);
    popBracket();
    return;
  }
  // A "]" that ends the text read, closing a bracket, is read again with what follows it: a
  // "(" or a label after it may make it a link of another kind, or none.
  if (m == static_cast<int64_t>(s.size())) unsettled = true;
  // A copy, because b is still used after popBracket.
  const bracket b = br[static_cast<size_t>(bi)];
  bool matched = false;
  bool refOpen = false;
  // The destination and title are read into buffers kept for their room.
  std::string& dest = linkDest;
  std::string& title = linkTitle;
  dest.clear();
  title.clear();
  if (at(s, static_cast<size_t>(m)) == '(') {
    pos = m + 1;
    spnl();
    if (parseLinkDestination(&dest)) {
      const int64_t save = pos;
      spnl();
      // A title has to be set off by white space. If none can be read, pos goes back to the end of
      // the destination, and the test for ")" decides.
      if (pos > save && !parseLinkTitle(&title)) {
        pos = save;
        spnl();
        title.clear();
      }
      spnl();
      if (pos < static_cast<int64_t>(s.size()) && s[static_cast<size_t>(pos)] == ')') {
        ++pos;
        matched = true;
      }
    }
    if (!matched) {
      // What looked like an inline link was not one, so pos goes back to just after the "]" and
      // the bracket is tried as a reference.
      pos = m;
      dest.clear();
      title.clear();
      unsettled = true;
    }
  }
  if (!matched) {
    const int64_t lbl = parseLinkLabel();
    std::string_view raw;
    bool haveKey = false;
    // In [foo][bar] the "]" is at 4 and m is 5; the label's length is 5, so raw is the 3 bytes
    // from 6, "bar". [foo][] and a lone [foo] use the bracket's own text instead.
    if (lbl >= 3) {
      raw = s.substr(static_cast<size_t>(m + 1), static_cast<size_t>(lbl - 2));
      haveKey = true;
    } else {
      if (!b.bracketAfter) {
        raw = s.substr(static_cast<size_t>(b.index), static_cast<size_t>(p - b.index));
        haveKey = true;
      }
      if (lbl == 0) {
        pos = m;
        if (at(s, static_cast<size_t>(m)) == '[') unsettled = true;
      }
    }
    if (haveKey) {
      const std::string& key = labelKey(raw);
      if (!key.empty()) {
        // Recorded whether or not a definition is found, so the caller also learns of labels that
        // matched nothing.
        recordLabel(key);
        auto it = d->refs.find(key);
        if (it != d->refs.end()) {
          matched = true;
          dest = it->second.dest;
          title = it->second.title;
          refOpen = it->second.open;
        }
      }
    }
  }
  const int32_t lit = b.node;
  if (matched) {
    const int32_t ln = newNode(b.image ? InlineImage : InlineLink, nodes[static_cast<size_t>(lit)].start, pos);
    setLinkCopy(ln, dest, title, refOpen);
    // Everything after the bracket's literal is its content and moves under the new node, in
    // order.
    for (int32_t x = nodes[static_cast<size_t>(lit)].next; x >= 0;) {
      int32_t nx = nodes[static_cast<size_t>(x)].next;
      unlink(x);
      appendChild(ln, x);
      x = nx;
    }
    appendChild(0, ln);
    // Must come after the move: the runs from b.index on are now all inside the link, and pairs
    // are built from siblings. Openers left over inside it are dropped, so emphasis cannot cross
    // the link's edge.
    processEmphasis(b.index, false);
    popBracket();
    unlink(lit);
    // Set after the bracket is popped, so the barrier stands just above the enclosing ones. In [a
    // [b](c) d](e) the outer "[" is dead once [b](c) is a link, and its "]" becomes text.
    if (!b.image) linkBarrier = br.size();
    return;
  }
  if ((ext & ExtFootnotes) && !b.image && !b.bracketAfter) {
    std::string_view t = s.substr(static_cast<size_t>(b.index), static_cast<size_t>(p - b.index));
    if (t.size() >= 2 && t[0] == '^' && t.size() <= 1000) {
      std::string key = NormalizeLabel(t.substr(1));
      recordLabel("^" + key);
      if (d->notes.count(key) > 0) {
        pos = m;
        const int32_t fn = newNode(InlineFootnoteRef, nodes[static_cast<size_t>(lit)].start, m);
        // The text shown is the label without the "^": the span includes the brackets, ts and te
        // do not.
        nodes[static_cast<size_t>(fn)].ts = b.index + 1;
        nodes[static_cast<size_t>(fn)].te = p;
        // Runs inside the label have to leave the list before their nodes leave the tree, or later
        // emphasis would work on nodes that are no longer linked.
        processEmphasis(b.index, false);
        for (int32_t x = nodes[static_cast<size_t>(lit)].next; x >= 0;) {
          int32_t nx = nodes[static_cast<size_t>(x)].next;
          unlink(x);
          x = nx;
        }
        insertAfter(lit, fn);
        unlink(lit);
        popBracket();
        return;
      }
    }
  }
  popBracket();
  // For a reference such as [foo][bar] with an unknown label, pos goes back behind the first "]",
  // so that [bar] is read again as a bracket of its own.
  pos = m;
  addText(p, m);
}

// ---- link reference definitions ----

int64_t inlineParser::parseReference(Document& doc, std::string_view text, int64_t srcOffset, bool lastLineOpen) {
  // The scanners work on s and pos, so these are lent to the definition's text and put back on
  // each way out; a return without restore would leave the parser on the wrong text. The result is
  // the number of bytes the definition takes, or 0 if there is none.
  const std::string_view saveS = s;
  const int64_t savePos = pos;
  Document* saveD = d;
  d = &doc;
  s = text;
  pos = 0;
  auto restore = [&](int64_t result) {
    s = saveS;
    pos = savePos;
    d = saveD;
    return result;
  };
  const int64_t n = static_cast<int64_t>(text.size());
  const int64_t lbl = parseLinkLabel();
  if (lbl == 0 || pos >= n || text[static_cast<size_t>(pos)] != ':') return restore(0);
  ++pos;
  spnl();
  std::string dest, title;
  if (!parseLinkDestination(&dest)) return restore(0);
  const int64_t afterDest = pos;
  spnl();
  bool hasTitle = false;
  if (pos > afterDest) hasTitle = parseLinkTitle(&title);
  if (!hasTitle) pos = afterDest;
  bool ranOut = false;  // the definition ends with the text, not with a line feed
  auto atLineEnd = [&]() {
    while (pos < n && isSpaceTab(static_cast<unsigned char>(text[static_cast<size_t>(pos)]))) ++pos;
    if (pos >= n) {
      ranOut = true;
      return true;
    }
    if (text[static_cast<size_t>(pos)] == '\n') {
      ++pos;
      return true;
    }
    return false;
  };
  if (!atLineEnd()) {
    // Something follows the title. If the title was on a later line, the definition still stands
    // without it: for "[a]: /u" followed by a line "t" x, with t in quotes, the first line's 8
    // bytes are taken and the second is left as text. If both were on one line, the second check
    // fails too.
    if (!hasTitle) return restore(0);
    title.clear();
    pos = afterDest;
    if (!atLineEnd()) return restore(0);
  }
  std::string key = NormalizeLabel(text.substr(1, static_cast<size_t>(lbl - 2)));
  if (key.empty()) return restore(0);
  linkRef ref;
  ref.dest = std::move(dest);
  ref.title = std::move(title);
  ref.at = srcOffset;
  // The last line may still grow, and with it the destination or title, so links to this
  // definition are marked as pending in flatten.
  ref.open = lastLineOpen && ranOut;
  doc.define(key, ref);
  return restore(pos);
}

// ---- merging and flattening ----

void inlineParser::joinTexts(int32_t root) {
  // The stack holds parents still to be visited. Their order does not matter, since each list of
  // siblings is merged independently.
  stack.clear();
  stack.push_back(root);
  std::string buf;
  while (!stack.empty()) {
    int32_t parent = stack.back();
    stack.pop_back();
    for (int32_t x = nodes[static_cast<size_t>(parent)].first; x >= 0;) {
      inode& first = nodes[static_cast<size_t>(x)];
      if (first.kind != InlineText) {
        if (first.first >= 0) stack.push_back(x);
        x = first.next;
        continue;
      }
      int32_t y = first.next;
      if (y < 0 || nodes[static_cast<size_t>(y)].kind != InlineText) {
        x = y;
        continue;
      }
      // A run of two or more text siblings starting at x.
      bool contiguous = textIsRange(first);
      // A run that shows exactly its source, piece after piece, becomes a single range without
      // copying: snake_case comes as three nodes and ends as 0 to 10. In a\*b the escape breaks
      // this, and the text "a*b" is built in buf.
      int64_t prevEnd = first.end;
      int32_t lastInRun = x;
      for (int32_t z = y; z >= 0 && nodes[static_cast<size_t>(z)].kind == InlineText; z = nodes[static_cast<size_t>(z)].next) {
        const inode& nz = nodes[static_cast<size_t>(z)];
        if (contiguous && !(nz.start == prevEnd && textIsRange(nz))) contiguous = false;
        prevEnd = nz.end;
        lastInRun = z;
      }
      inode& f = nodes[static_cast<size_t>(x)];
      const int64_t end = nodes[static_cast<size_t>(lastInRun)].end;
      if (contiguous) {
        f.owned = false;
        f.ts = f.start;
        f.te = end;
      } else {
        buf.clear();
        for (int32_t z = x;; z = nodes[static_cast<size_t>(z)].next) {
          buf.append(textOf(nodes[static_cast<size_t>(z)]));
          if (z == lastInRun) break;
        }
        setOwned(x, buf);
      }
      inode& fx = nodes[static_cast<size_t>(x)];
      fx.end = end;
      fx.plain = false;
      // Taken before the others are unlinked, because unlinking clears their links.
      const int32_t after = nodes[static_cast<size_t>(lastInRun)].next;
      for (int32_t z = nodes[static_cast<size_t>(x)].next; z >= 0 && z != after;) {
        int32_t nz = nodes[static_cast<size_t>(z)].next;
        unlink(z);
        z = nz;
      }
      x = after;
    }
  }
}

void inlineParser::flatten(int64_t lead, int64_t limit, std::vector<Inline>& out) {
  // Writes the tree in reading order, each parent before its children. Next is the index just past
  // an entry's descendants: for "a *b* c" the entries are text, emphasis, "b" and text, and the
  // emphasis at 1 has Next 3.
  if (nodes[0].first < 0) return;
  const size_t need = out.size() + nodes.size() - 1;
  // A list that grows (a streamed block's, piece by piece) gets room at once for the entries
  // of a short paragraph, so that its first entries are not moved again on each of the next
  // few appends; from there it doubles.
  if (out.capacity() < need) out.reserve(out.empty() ? need : std::max(need, std::max<size_t>(2 * out.capacity(), 32)));
  auto mapOff = [&](int64_t off) { return omap.map(std::min(off, limit) + lead); };
  stack.clear();  // output indices of the open ancestors
  int32_t x = nodes[0].first;
  while (x >= 0) {
    const inode& nx = nodes[static_cast<size_t>(x)];
    bool descended = false;
    if (joinLead && x == nodes[0].first && nx.kind == InlineText && !out.empty() && out.back().Kind == InlineText) {
      // The first text goes on where the previous piece's last text stopped, so it is appended to
      // that entry. The entry's Start stays and only End moves.
      Inline& before = out.back();
      before.Text.append(textOf(nx));
      before.End = mapOff(nx.end);
    } else if (!(nx.kind == InlineText && textOf(nx).empty())) {
      // Each node is flattened once and the working tree is dropped after, so owned texts,
      // destinations and titles move out instead of being copied.
      Inline& in = nx.owned ? out.emplace_back() : out.emplace_back(textOf(nx));
      in.Kind = nx.kind;
      if (nx.owned) in.Text = std::move(strs[static_cast<size_t>(nx.ts)]);
      if (nx.link >= 0) {
        linkData& l = links[static_cast<size_t>(nx.link)];
        in.Dest = std::move(l.dest);
        in.Title = std::move(l.title);
      }
      in.Auto = nx.autoLink;
      in.Display = nx.display;
      in.Start = mapOff(nx.start);
      in.End = mapOff(nx.end);
      // A link that ends past limit was not closed by the content itself, so it is shown as
      // pending.
      in.Pending = (nx.kind == InlineLink || nx.kind == InlineImage) && nx.end > limit;
      if (nx.link >= 0 && links[static_cast<size_t>(nx.link)].open) in.Pending = true;
      const int32_t idx = static_cast<int32_t>(out.size() - 1);
      if (nx.first >= 0) {
        stack.push_back(idx);
        x = nx.first;
        descended = true;
      } else {
        // An entry without children is followed directly by the next one; those with children get
        // their Next when the walk leaves them.
        out.back().Next = static_cast<int64_t>(out.size());
      }
    }
    if (descended) continue;
    // Move to the next sibling, closing finished ancestors.
    while (x >= 0 && nodes[static_cast<size_t>(x)].next < 0) {
      x = nodes[static_cast<size_t>(x)].parent;
      if (x <= 0) {
        x = -1;
        break;
      }
      // The top of the stack is the entry of the parent just reached, and out now ends with its
      // last descendant, so its Next is known.
      out[static_cast<size_t>(stack.back())].Next = static_cast<int64_t>(out.size());
      stack.pop_back();
    }
    if (x >= 0) x = nodes[static_cast<size_t>(x)].next;
  }
  while (!stack.empty()) {
    out[static_cast<size_t>(stack.back())].Next = static_cast<int64_t>(out.size());
    stack.pop_back();
  }
}

}  // namespace kivo::parser
