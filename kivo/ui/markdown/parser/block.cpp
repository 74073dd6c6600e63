// Block parser: CommonMark's line algorithm (match the open containers, open new blocks, add
// the rest of the line to the innermost block, finalise blocks as they close) over the arena,
// with tables, task items, footnote definitions and display math.
//
// Nothing here recurses: tightness and finalisation walk the arena with loops, and container
// nesting is bounded, so hostile input cannot exhaust the stack.
#include "kivo/ui/markdown/parser/block.h"

#include <algorithm>
#include <cstring>

#include "kivo/ui/markdown/parser/inline.h"

namespace kivo::parser {
namespace {

// Containers (quotes, list items, footnote definitions) are opened only while fewer than this
// many enclose the line's position, counting those opened earlier on the same line.
constexpr int kMaxNesting = 100;

bool canContain(Kind parent, Kind child) {
  switch (parent) {
    case Root:
    case Quote:
    case Item:
    case FootnoteDefinition:
      return child != Item && child != TableRow && child != TableCell;
    case List:
      return child == Item;
    case Table:
      return child == TableRow;
    case TableRow:
      return child == TableCell;
    default:
      return false;
  }
}

bool blankText(std::string_view s) {
  for (char c : s) {
    if (!isSpaceTab(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

// ---- resync ----

bool resyncState::ask(int64_t p) {
  if (p < insertedEnd) return false;
  const std::vector<Block>& o = *old;
  while (cursor < o.size() &&
         (o[cursor].Parent != 0 || delta + o[cursor].parse.firstLine < p)) {
    ++cursor;
  }
  if (cursor >= o.size()) return false;
  const Block& b = o[cursor];
  // A block that began or begins the text was read with a byte-order mark skipped in front,
  // or without one, which the other place does not skip.
  if (b.parse.quiet && b.parse.joined == 0 && b.parse.firstLine >= oldEnd && b.parse.firstLine > 0 && p > 0 &&
      delta + b.parse.firstLine == p) {
    found = static_cast<int>(cursor);
    return true;
  }
  return false;
}

bool Document::parse(int64_t start, int64_t cutAt, resyncState* rs, bool resumed) {
  blockParser p(*this, cutAt, rs);
  return p.run(start, resumed);
}

blockParser::blockParser(Document& d, int64_t cut, resyncState* rs)
    : doc(d), src(std::string_view(d.src).substr(0, static_cast<size_t>(cut))), ext(d.ext), resync(rs), cells(d.rowCells) {}

// ---- line loop ----

bool blockParser::quiet() {
  int lc = B(0).parse.lastChild;
  return lc < 0 || !B(lc).parse.open || B(lc).Kind == Heading;
}

void blockParser::noteRestart(int64_t next) {
  int lc = B(0).parse.lastChild;
  if (lc >= 0 && B(lc).parse.open) {
    int r = B(lc).parse.joined > 0 ? B(lc).parse.joined : lc;
    doc.restartAt = r;
    doc.restart = B(r).parse.firstLine;
  } else {
    doc.restart = next;
    doc.restartAt = size();
  }
}

// Saves what resuming at the line starting at `at` needs: the open blocks, the blank-line flags
// of their closed last children, and the sizes of the lists that only grow.
void blockParser::capture(int64_t at) {
  resumePoint& r = doc.resume;
  r.valid = true;
  r.after = false;
  r.at = at;
  r.blocks = size();
  r.segs = doc.segs.size();
  r.defs = doc.defs.size();
  r.lineNumber = lineNumber;
  r.tip = tip;
  r.restart = doc.restart;
  r.restartAt = doc.restartAt;
  r.open.clear();
  r.extras.clear();
  r.closed.clear();
  r.checked.clear();
  r.rewritten.clear();
  r.leafSeg = -1;
  for (int b = 0;;) {
    // The content put together from the lines is not copied: the resume takes it from the
    // block as it is then (Document::truncateToResume).
    const Block& blk = B(b);
    resumePoint::openBlock& o = r.open.emplace_back(b, blk);
    if (!blk.Align.empty() || !blk.info.empty() || !blk.inl.empty() || !blk.labels.empty()) {
      o.extra = static_cast<int>(r.extras.size());
      r.extras.push_back({blk.Align, blk.info, blk.inl, blk.labels});
    }
    const int lc = B(b).parse.lastChild;
    if (lc < 0) {
      const Block& leaf = B(b);
      if (b > 0 && leaf.segB > leaf.segA) {
        r.leafSeg = leaf.segA;
        r.leafFirst = doc.segs[static_cast<size_t>(leaf.segA)];
      }
      break;
    }
    if (!B(lc).parse.open) {
      r.closed.push_back({lc, B(lc).parse.lastLineBlank, B(lc).parse.lineChecked});
      break;
    }
    b = lc;
  }
}

// Whether the unfinished line [s, e) is sure to be read as one more line of paragraph text
// that no more bytes on it can change (Document::paragraphLine), so that the state after it is
// kept for the resume and the state before it need not be: the blocks open are lists and items
// around an open paragraph that does not begin with "[" (which may hold definitions), or none
// is open, and the line's first byte after its indentation begins nothing and continues only
// the paragraph. With nothing open the line has no indentation, which could make it code.
// Or the line begins an item whose text begins so: it is indented by spaces only, by less than
// four columns past the items open whose content it continues, its marker is followed by one to
// four spaces, and the blocks open down to where it comes are lists, items and a paragraph.
bool blockParser::staysParagraphText(int64_t s, int64_t e) {
  if (s == 0) return false;  // the front of a byte-order mark
  auto byte = [&](int64_t k) { return static_cast<unsigned char>(src[static_cast<size_t>(k)]); };
  int64_t i = s;
  while (i < e && isSpaceTab(byte(i))) ++i;
  if (i >= e) return false;
  const std::string_view rest = std::string_view(src).substr(static_cast<size_t>(i), static_cast<size_t>(e - i));
  if (kLineMarker[byte(i)] && !(byte(i) == '[' && bracketFrontSettled(rest))) {
    int64_t k = s;
    while (k < i && byte(k) == ' ') ++k;
    if (k != i) return false;
    bool one = true;  // no ordered marker other than 1, which alone may interrupt a paragraph
    if (byte(k) == '-' || byte(k) == '*' || byte(k) == '+') {
      ++k;
    } else {
      int32_t value = 0;
      while (k < e && k - i < 9 && isDigit(byte(k))) value = value * 10 + (byte(k++) - '0');
      if (k == i || k >= e || (byte(k) != '.' && byte(k) != ')')) return false;
      one = value == 1;
      ++k;
    }
    const int64_t m = k;
    while (k < e && k - m < 4 && byte(k) == ' ') ++k;
    if (k == m || k >= e || kLineMarker[byte(k)]) return false;
    // The open blocks the line continues, as checkOpenBlocks matches them.
    int64_t r = i - s;  // columns of indentation not yet taken by an item
    int c = 0;
    for (;;) {
      const int lc = B(c).parse.lastChild;
      if (lc < 0 || !B(lc).parse.open) break;
      const Block& blk = B(lc);
      if (blk.Kind == Item) {
        const int64_t need = blk.parse.markerOffset + blk.parse.padding;
        if (r < need) break;
        r -= need;
      } else if (blk.Kind != List) {
        if (blk.Kind != Paragraph) return false;
        c = lc;
        break;
      }
      c = lc;
    }
    return r < 4 && B(c).parse.nest + 2 < kMaxNesting && (B(c).Kind != Paragraph || one);
  }
  for (int b = 0;;) {
    const int lc = B(b).parse.lastChild;
    if (lc < 0 || !B(lc).parse.open) return b == 0 && i == s;
    const Block& c = B(lc);
    if (c.Kind == Paragraph) {
      if (c.parse.lastChild >= 0 || c.segB == c.segA) return false;
      const seg& first = doc.segs[static_cast<size_t>(c.segA)];
      const std::string_view text = std::string_view(src).substr(static_cast<size_t>(first.start), static_cast<size_t>(first.end - first.start));
      return !(!text.empty() && text[0] == '[' && !bracketFrontSettled(text));
    }
    if (c.Kind != List && c.Kind != Item) return false;
    b = lc;
  }
}

bool blockParser::run(int64_t start, bool resumed) {
  doc.tail = -1;
  bool after = false;
  if (resumed) {
    const resumePoint& r = doc.resume;
    doc.restart = r.restart;
    doc.restartAt = r.restartAt;
    tip = r.tip;
    lineNumber = r.lineNumber;
    after = r.after;
  } else {
    doc.restart = start;
    doc.restartAt = size();
    tip = 0;
  }
  doc.resume.valid = false;
  bool captured = false;
  bool predicted = false;  // the unfinished last line was known to stay paragraph text
  const int64_t cut = static_cast<int64_t>(src.size());
  const int64_t total = static_cast<int64_t>(doc.src.size());
  int64_t nextLF = -2, nextCR = -2;  // -2: not searched yet; -1: none ahead
  int64_t pos = start;
  // Start and content end of an unfinished last line that was read.
  int64_t partial = -1, partialEnd = 0;
  if (after) {
    // The unfinished line read last is paragraph text for good: its segment takes on the bytes
    // up to its end, and the parse goes on after it. Or it is a row of the open table, read on
    // from where it was read to.
    const bool row = B(tip).Kind == Table;
    const int64_t from = row ? doc.resume.lineEnd : doc.segs.back().end;
    // The line ends at the first line feed or carriage return: two scans for one byte each.
    int64_t e = cut;
    for (char c : {'\n', '\r'}) {
      const void* f = std::memchr(src.data() + from, c, static_cast<size_t>(e - from));
      if (f != nullptr) e = static_cast<const char*>(f) - src.data();
    }
    if (row) {
      readRowOn(tip, from, e, lineNumber);
    } else {
      seg& last = doc.segs.back();
      doc.segsChanged(doc.segs.size() - 1);
      Block& para = B(tip);
      if (!para.text.empty()) para.text.append(src.substr(static_cast<size_t>(from), static_cast<size_t>(e - from)));
      last.end = static_cast<int32_t>(e);
    }
    if (e < cut && !(src[static_cast<size_t>(e)] == '\r' && e == total - 1)) {
      pos = (src[static_cast<size_t>(e)] == '\r' && e + 1 < cut && src[static_cast<size_t>(e + 1)] == '\n') ? e + 2 : e + 1;
      noteRestart(pos);
    } else {
      partial = doc.resume.at;
      partialEnd = e;
      pos = cut;
    }
  }
  while (pos < cut) {
    if (nextLF != -1 && nextLF < pos) {
      const void* f = std::memchr(src.data() + pos, '\n', static_cast<size_t>(cut - pos));
      nextLF = f ? static_cast<const char*>(f) - src.data() : -1;
    }
    if (nextCR != -1 && nextCR < pos) {
      const void* f = std::memchr(src.data() + pos, '\r', static_cast<size_t>(cut - pos));
      nextCR = f ? static_cast<const char*>(f) - src.data() : -1;
    }
    int64_t e = cut;
    if (nextLF >= 0) e = nextLF;
    if (nextCR >= 0 && nextCR < e) e = nextCR;
    int64_t next = cut;
    bool complete = false;
    if (e < cut) {
      next = (src[static_cast<size_t>(e)] == '\r' && e + 1 < cut && src[static_cast<size_t>(e + 1)] == '\n') ? e + 2 : e + 1;
      complete = !(src[static_cast<size_t>(e)] == '\r' && e == total - 1);
    }
    if (resync && quiet() && resync->ask(pos)) {
      for (int b = tip; b > 0;) b = finalize(b);
      return true;
    }
    if (!complete) {
      // Only the last line can be incomplete. It is read again when more of it arrives, so
      // the blank-line checks made while reading it are forgotten then, as those of the
      // closing at the end are. A line sure to stay paragraph text is not read again (see
      // below): the state before it is not kept.
      predicted = staysParagraphText(pos, e);
      if (!predicted) {
        capture(pos);
        captured = true;
      }
      partial = pos;
      partialEnd = e;
      checkLog = &doc.resume.checked;
    }
    processLine(pos, e);
    if (complete) noteRestart(next);
    pos = next;
  }
  if (!captured && partial < 0) capture(pos);
  // An unfinished last line that only added text to the open paragraph need not be read again
  // when the rest of it arrives: the resume point moves past it.
  if (partial >= 0) {
    // (What was known of the line before it was read need not be checked again; where it
    // went is.)
    if ((doc.paragraphLine(B(tip), partialEnd, predicted) && doc.segs.back().start >= partial) || rowLine(partial)) {
      capture(partial);
      doc.resume.after = true;
      doc.resume.lineEnd = partialEnd;
    } else if (!captured) {
      doc.resume.valid = false;
    }
  }
  int oldTip = tip;
  Kind tipKind = B(tip).Kind;
  closeOpen(tip);
  if ((tipKind == Paragraph || tipKind == Heading) && oldTip < size() && B(oldTip).Kind == tipKind) {
    doc.tail = oldTip;
  } else if ((tipKind == Table || tipKind == TableRow) && size() > 1 && B(size() - 1).Kind == TableCell) {
    doc.tail = size() - 1;
  }
  return false;
}

void blockParser::closeOpen(int from) {
  // Closing at the end of the text caches blank-line checks that more lines may change; the
  // resume forgets them.
  checkLog = &doc.resume.checked;
  for (int b = from; b > 0;) {
    Block& blk = B(b);
    blk.Open = !(blk.Kind == MathBlock && blk.parse.mathDone);
    b = finalize(b);
  }
  checkLog = nullptr;
  B(0).Next = size();
}

int blockParser::addItem(int list, bool sub, bool ordered, unsigned char m, int64_t s, int64_t marker, int32_t markerOffset,
                         int64_t text, int32_t number, int32_t padding, int line) {
  lineStart = s;
  lineNumber = line;
  quietLine = false;
  tip = list;
  // A new list and its first item carry the marker alike.
  auto marked = [&](int b) {
    Block& x = B(b);
    x.Ordered = ordered;
    x.Marker = m;
    x.Number = number;
    x.parse.markerOffset = markerOffset;
    x.parse.padding = padding;
  };
  if (sub) {
    list = addChild(list, List, marker);
    marked(list);
  }
  const int item = addChild(list, Item, marker);
  marked(item);
  B(item).End = static_cast<int32_t>(text);
  return addParagraph(item, s, text, line);
}

int blockParser::addParagraph(int container, int64_t s, int64_t text, int line) {
  lineStart = s;
  lineNumber = line;
  tip = container;
  quietLine = quiet();
  const int para = addChild(container, Paragraph, text);
  seg sg;
  sg.start = static_cast<int32_t>(text);
  sg.end = static_cast<int32_t>(src.size());
  doc.appendSeg(para, sg);
  B(para).End = sg.end;
  tip = para;
  return para;
}

void blockParser::processLine(int64_t s, int64_t e) {
  line = src.substr(static_cast<size_t>(s), static_cast<size_t>(e - s));
  lineStart = s;
  offset = column = firstNonspace = firstNonspaceColumn = indent = 0;
  blank = partiallyConsumedTab = false;
  breakKillPos = 0;
  if (s == 0 && line.size() >= 3 && line.substr(0, 3) == "\xEF\xBB\xBF") offset = 3;
  ++lineNumber;
  quietLine = quiet();
  bool allMatched = false, usedUp = false;
  int container = checkOpenBlocks(&allMatched, &usedUp);
  if (usedUp) return;
  lastMatched = container;
  openNewBlocks(container, allMatched);
}

// ---- positions ----

void blockParser::findFirstNonspace() {
  if (firstNonspace <= offset) {
    firstNonspace = offset;
    firstNonspaceColumn = column;
    for (;;) {
      unsigned char c = at(line, static_cast<size_t>(firstNonspace));
      if (c == ' ') {
        ++firstNonspace;
        ++firstNonspaceColumn;
      } else if (c == '\t') {
        ++firstNonspace;
        firstNonspaceColumn += 4 - (firstNonspaceColumn % 4);
      } else {
        break;
      }
    }
  }
  indent = firstNonspaceColumn - column;
  blank = isLineEnd(at(line, static_cast<size_t>(firstNonspace)));
}

void blockParser::advanceOffset(int64_t count, bool columns) {
  const int64_t n = static_cast<int64_t>(line.size());
  while (count > 0 && offset < n) {
    char c = line[static_cast<size_t>(offset)];
    if (c == '\t') {
      int64_t r = 4 - (column % 4);
      if (columns) {
        partiallyConsumedTab = count < r;
        int64_t adv = std::min(count, r);
        column += adv;
        if (!partiallyConsumedTab) ++offset;
        count -= adv;
      } else {
        partiallyConsumedTab = false;
        column += r;
        ++offset;
        --count;
      }
    } else {
      partiallyConsumedTab = false;
      ++offset;
      ++column;
      --count;
    }
  }
}

// ---- open blocks ----

int blockParser::checkOpenBlocks(bool* allMatched, bool* usedUp) {
  int container = 0;
  for (;;) {
    int lc = B(container).parse.lastChild;
    if (lc < 0 || !B(lc).parse.open) {
      *allMatched = true;
      return container;
    }
    container = lc;
    findFirstNonspace();
    Block& b = B(container);
    bool ok = true;
    switch (b.Kind) {
      case Paragraph:
        ok = !blank;
        break;
      case Heading:
        ok = false;
        break;
      case CodeBlock:
        if (b.Fenced) {
          if (indent <= 3 && at(line, static_cast<size_t>(firstNonspace)) == b.parse.fenceChar) {
            int n = scanCloseFence(line, static_cast<size_t>(firstNonspace));
            if (n > 0 && n >= b.parse.fenceLength) {
              advanceOffset(firstNonspace + n - offset, false);
              b.End = lineEnd();
              tip = finalize(container);
              B(container).End = lineEnd();
              // The fence line ends the block, so it also bounds the parent.
              B(tip).End = std::max(B(tip).End, lineEnd());
              *usedUp = true;
              return container;
            }
          }
          for (int i = b.parse.fenceOffset; i > 0 && isSpaceTab(at(line, static_cast<size_t>(offset))); --i) {
            advanceOffset(1, true);
          }
        } else if (indent >= 4) {
          advanceOffset(4, true);
        } else if (blank) {
          advanceOffset(firstNonspace - offset, false);
        } else {
          ok = false;
        }
        break;
      case HTMLBlock:
        ok = b.parse.htmlType <= 5 || !blank;
        break;
      case Quote:
        ok = blockQuotePrefix();
        break;
      case Item:
        if (indent >= b.parse.markerOffset + b.parse.padding) {
          advanceOffset(b.parse.markerOffset + b.parse.padding, true);
        } else if (blank && b.parse.lastChild >= 0) {
          advanceOffset(firstNonspace - offset, false);
        } else {
          ok = false;
        }
        break;
      case Table:
        ok = !blank && rowHasCells(line.substr(static_cast<size_t>(firstNonspace)));
        break;
      case FootnoteDefinition:
        if (indent >= 4) {
          advanceOffset(4, true);
        } else {
          ok = blank;
        }
        break;
      default:
        break;
    }
    if (!ok) {
      *allMatched = false;
      return B(container).Parent;
    }
  }
}

bool blockParser::blockQuotePrefix() {
  if (indent <= 3 && at(line, static_cast<size_t>(firstNonspace)) == '>') {
    advanceOffset(indent + 1, true);
    if (isSpaceTab(at(line, static_cast<size_t>(offset)))) advanceOffset(1, true);
    return true;
  }
  return false;
}

void blockParser::openNewBlocks(int container, bool allMatched) {
  bool maybeLazy = B(tip).Kind == Paragraph;
  const int nest = B(container).parse.nest;
  int depth = 0;
  for (;;) {
    Block* cb = &B(container);
    if (cb->Kind == CodeBlock || cb->Kind == HTMLBlock || (cb->Kind == MathBlock && !cb->parse.mathDone)) break;
    ++depth;
    findFirstNonspace();
    const size_t fn = static_cast<size_t>(firstNonspace);
    const unsigned char lead = at(line, fn);
    const bool indented = indent >= 4;
    const int level = nest + depth;
    int n = 0;
    if (!indented && lead == '>' && level < kMaxNesting) {
      advanceOffset(firstNonspace + 1 - offset, false);
      if (isSpaceTab(at(line, static_cast<size_t>(offset)))) advanceOffset(1, true);
      container = addChild(container, Quote, lineStart + firstNonspace);
    } else if (!indented && lead == '#' && (n = scanATXStart(line, fn)) > 0) {
      int level6 = 0;
      while (fn + static_cast<size_t>(level6) < line.size() && line[fn + static_cast<size_t>(level6)] == '#') ++level6;
      advanceOffset(firstNonspace + n - offset, false);
      container = addChild(container, Heading, lineStart + firstNonspace);
      B(container).Level = level6;
    } else if (!indented && (lead == '`' || lead == '~') && (n = scanOpenFence(line, fn)) > 0) {
      int64_t fenceOffset = firstNonspace - offset;
      container = addChild(container, CodeBlock, lineStart + firstNonspace);
      Block& b = B(container);
      b.Fenced = true;
      b.parse.fenceChar = lead;
      b.parse.fenceLength = n;
      b.parse.fenceOffset = static_cast<int32_t>(fenceOffset);
      std::string_view info = line.substr(fn + static_cast<size_t>(n));
      while (!info.empty() && isSpaceTab(static_cast<unsigned char>(info.front()))) info.remove_prefix(1);
      while (!info.empty() && isSpaceTab(static_cast<unsigned char>(info.back()))) info.remove_suffix(1);
      b.info = unescapeString(info);
      b.End = lineEnd();
      consumeLine();
    } else if (!indented && lead == '<' &&
               ((n = scanHTMLBlockStart(line, fn)) > 0 ||
                (cb->Kind != Paragraph && (allMatched || B(tip).Kind != Paragraph) &&
                 (n = scanHTMLBlockStart7(line, fn)) > 0))) {
      container = addChild(container, HTMLBlock, lineStart + firstNonspace);
      B(container).parse.htmlType = static_cast<int8_t>(n);
    } else if (!indented && cb->Kind == Paragraph && (lead == '=' || lead == '-') &&
               (n = scanSetextUnderline(line, fn)) > 0) {
      if (resolveDefinitionsOpen(container)) {
        Block& b = B(container);
        b.Kind = Heading;
        b.Level = n;
        b.End = lineEnd();
        consumeLine();
      }
    } else if (!indented && (cb->Kind != Paragraph || allMatched) && firstNonspace >= breakKillPos &&
               scanThematicBreak(fn)) {
      container = addChild(container, ThematicBreak, lineStart + firstNonspace);
      B(container).End = lineEnd();
      consumeLine();
    } else if (!indented && (ext & ExtMath) && (lead == '$' || lead == '\\') && mathStart(&container)) {
      // opened by mathStart
    } else if (!indented && (ext & ExtFootnotes) && lead == '[' && level < kMaxNesting &&
               (n = scanFootnoteDef(line, fn)) > 0) {
      std::string label(line.substr(fn + 2, line.find(']', fn + 2) - (fn + 2)));
      advanceOffset(firstNonspace + n - offset, false);
      container = addChild(container, FootnoteDefinition, lineStart + firstNonspace);
      B(container).info = label;
      doc.notes.emplace(NormalizeLabel(label), container);
    } else if (indent < 4 && level <= kMaxNesting - 1 && listItemStart(&container)) {
      // opened by listItemStart
    } else if (indented && !maybeLazy && !blank) {
      advanceOffset(4, true);
      container = addChild(container, CodeBlock, lineStart + offset);
    } else if (!indented && (ext & ExtTables) && cb->Kind == Paragraph && tableStart(&container)) {
      // opened by tableStart
    } else if (!indented && (ext & ExtTables) && cb->Kind == Table && !blank) {
      tableRow(container);
    } else {
      break;
    }
    Block& nb = B(container);
    if (nb.Kind == Paragraph || nb.Kind == Heading || nb.Kind == CodeBlock || nb.Kind == Table ||
        (nb.Kind == MathBlock && !nb.parse.mathDone)) {
      break;
    }
    maybeLazy = false;
  }
  addTextToContainer(container);
}

int blockParser::addChild(int parent, Kind kind, int64_t start) {
  while (tip > parent && B(tip).parse.open) tip = finalize(tip);
  while (!canContain(B(parent).Kind, kind)) parent = finalize(parent);
  int idx = size();
  // A streamed reply adds its blocks a few at a time, and each time the arena grows, every block
  // made so far moves (with its strings and lists): growing it fourfold moves them a third as
  // often as doubling it does.
  if (doc.streaming && doc.blocks.size() == doc.blocks.capacity()) doc.blocks.reserve(doc.blocks.capacity() * 4 + 16);
  doc.touch(idx);
  doc.blocks.emplace_back();
  Block& b = doc.blocks.back();
  b.Kind = kind;
  b.Parent = parent;
  b.Start = b.End = static_cast<int32_t>(start);
  b.Next = idx + 1;
  b.segA = b.segB = b.segMark = static_cast<int32_t>(doc.segs.size());
  b.parse.open = true;
  b.parse.lastChild = -1;
  b.parse.startLine = lineNumber;
  b.parse.firstLine = static_cast<int32_t>(lineStart);
  Block& p = B(parent);
  b.parse.prev = p.parse.lastChild;
  p.parse.lastChild = idx;
  b.parse.nest = p.parse.nest + (kind == Quote || kind == Item || kind == FootnoteDefinition ? 1 : 0);
  if (parent == 0) b.parse.quiet = quietLine && start >= lineStart;
  return idx;
}

void blockParser::addTextToContainer(int container) {
  findFirstNonspace();
  {
    Block& c = B(container);
    if (blank && c.parse.lastChild >= 0) B(c.parse.lastChild).parse.lastLineBlank = true;
  }
  Block& c = B(container);
  Kind k = c.Kind;
  bool llb = blank && !(k == Quote || k == Heading || k == ThematicBreak || (k == CodeBlock && c.Fenced) ||
                        k == MathBlock || (k == Item && c.parse.lastChild < 0 && c.parse.startLine == lineNumber));
  c.parse.lastLineBlank = llb;
  for (int a = c.Parent; a >= 0; a = B(a).Parent) B(a).parse.lastLineBlank = false;

  if (tip != lastMatched && container == lastMatched && !blank && B(tip).Kind == Paragraph) {
    addLine(tip);
    return;
  }
  while (tip > lastMatched) tip = finalize(tip);
  Block& b = B(container);
  if (b.Kind == CodeBlock) {
    if (!b.Fenced || b.parse.startLine != lineNumber) addLine(container);
  } else if (b.Kind == MathBlock && (b.parse.startLine == lineNumber || !b.parse.mathDone)) {
    if (b.parse.startLine != lineNumber) mathLine(container);
  } else if (b.Kind == HTMLBlock) {
    addLine(container);
    if (htmlBlockEnds(b.parse.htmlType, line.substr(static_cast<size_t>(firstNonspace)))) {
      tip = finalize(container);
      return;
    }
  } else if (blank) {
    // nothing to add
  } else if (b.Kind == Paragraph) {
    advanceOffset(firstNonspace - offset, false);
    addLine(container);
  } else if (b.Kind == Heading) {
    addHeadingText(container);
  } else {
    container = addChild(container, Paragraph, lineStart + firstNonspace);
    advanceOffset(firstNonspace - offset, false);
    addLine(container);
  }
  tip = container;
}

void blockParser::addLine(int b) {
  int64_t start = lineStart + offset;
  int pad = 0;
  if (partiallyConsumedTab) {
    ++offset;
    ++start;
    pad = static_cast<int>(4 - (column % 4));
  }
  int64_t e = lineEnd();
  seg s;
  s.start = static_cast<int32_t>(std::min(start, e));
  s.end = static_cast<int32_t>(e);
  s.pad = static_cast<int8_t>(pad);
  doc.appendSeg(b, s);
  B(b).End = static_cast<int32_t>(e);
}

void blockParser::addHeadingText(int b) {
  advanceOffset(firstNonspace - offset, false);
  size_t cs = static_cast<size_t>(std::min<int64_t>(offset, static_cast<int64_t>(line.size())));
  size_t e = line.size();
  while (e > cs && isSpaceTab(static_cast<unsigned char>(line[e - 1]))) --e;
  size_t h = e;
  while (h > cs && line[h - 1] == '#') --h;
  size_t ce = e;
  if (h < e) {
    if (h == cs) {
      ce = cs;
    } else if (isSpaceTab(static_cast<unsigned char>(line[h - 1]))) {
      ce = h;
      while (ce > cs && isSpaceTab(static_cast<unsigned char>(line[ce - 1]))) --ce;
    }
  }
  seg s;
  s.start = static_cast<int32_t>(lineStart + static_cast<int64_t>(cs));
  s.end = static_cast<int32_t>(lineStart + static_cast<int64_t>(ce));
  doc.appendSeg(b, s);
  B(b).End = lineEnd();
}

// ---- finalising ----

int blockParser::finalize(int bi) {
  Block& b = B(bi);
  int parent = b.Parent;
  if (!b.parse.open) return parent;
  b.parse.open = false;
  b.Next = size();
  if (b.segB > b.segA) {
    b.End = doc.segs[static_cast<size_t>(b.segB - 1)].end;
  } else if (b.parse.lastChild >= 0) {
    b.End = std::max(b.End, B(b.parse.lastChild).End);
  }
  switch (b.Kind) {
    case Paragraph:
      if (!resolveDefinitions(bi)) {
        B(parent).parse.lastChild = B(bi).parse.prev;
        doc.touch(bi);
        doc.blocks.resize(static_cast<size_t>(bi));
        return parent;
      }
      break;
    case CodeBlock:
      if (!b.Fenced) {
        while (b.segB > b.segA) {
          const seg& s = doc.segs[static_cast<size_t>(b.segB - 1)];
          if (!blankText(src.substr(static_cast<size_t>(s.start), static_cast<size_t>(s.end - s.start)))) break;
          --b.segB;
        }
        if (b.segB > b.segA) b.End = doc.segs[static_cast<size_t>(b.segB - 1)].end;
      }
      break;
    case List:
      computeTight(bi);
      break;
    case Item:
      if (b.parse.lastChild < 0) b.End = b.Start + 1;
      break;
    default:
      break;
  }
  Block& done = B(bi);
  Block& p = B(parent);
  p.End = std::max(p.End, done.End);
  return parent;
}

bool blockParser::endsWithBlankLine(int b) {
  for (;;) {
    Block& blk = B(b);
    if (blk.parse.lineChecked) return blk.parse.lastLineBlank;
    blk.parse.lineChecked = true;
    if (checkLog) checkLog->push_back(b);
    if ((blk.Kind == List || blk.Kind == Item) && blk.parse.lastChild >= 0) {
      b = blk.parse.lastChild;
      continue;
    }
    return blk.parse.lastLineBlank;
  }
}

// A streamed list is closed at the end of every append; items followed by another item no
// longer change, so their verdict is kept and only the rest is checked again.
void blockParser::computeTight(int list) {
  if (B(list).parse.looseFinal) {
    B(list).Tight = false;
    return;
  }
  B(list).Tight = true;
  const int end = B(list).Next;
  for (int item = B(list).parse.tightFrom > list ? B(list).parse.tightFrom : list + 1; item < end;
       item = B(item).Next) {
    const bool itemFollows = B(item).Next < end;
    bool loose = B(item).parse.lastLineBlank && itemFollows;
    const int itemEnd = B(item).Next;
    for (int child = item + 1; !loose && child < itemEnd; child = B(child).Next) {
      const bool childFollows = B(child).Next < itemEnd;
      loose = (itemFollows || childFollows) && endsWithBlankLine(child);
    }
    if (loose) {
      B(list).Tight = false;
      B(list).parse.looseFinal = itemFollows;
      // The item that made the verdict final.
      if (itemFollows) B(list).parse.tightFrom = itemEnd;
      return;
    }
    if (itemFollows) B(list).parse.tightFrom = itemEnd;
  }
}

bool blockParser::resolveDefinitions(int p) {
  Block& b = B(p);
  if (b.segB == b.segA) return false;
  const seg& first = doc.segs[static_cast<size_t>(b.segA)];
  if (first.pad != 0 || first.start >= first.end || src[static_cast<size_t>(first.start)] != '[') return true;
  // While streaming, the block's last line may not have ended: a definition running to its
  // end is not complete yet.
  bool lastLineOpen = false;
  if (doc.streaming) {
    const size_t e = static_cast<size_t>(doc.segs[static_cast<size_t>(b.segB - 1)].end);
    lastLineOpen = e >= src.size() || (src[e] != '\n' && src[e] != '\r');
  }
  auto [content, textS] = doc.contentOf(p);
  (void)textS;
  size_t pos = 0;
  while (pos < content.size() && content[pos] == '[') {
    int64_t n = doc.inp->parseReference(doc, content.substr(pos), doc.srcOffset(p, static_cast<int64_t>(pos)),
                                        lastLineOpen);
    if (n == 0) break;
    pos += static_cast<size_t>(n);
  }
  if (pos == 0) return true;
  Block& bb = B(p);
  int64_t used = static_cast<int64_t>(pos);
  while (bb.segA < bb.segB) {
    seg& s = doc.segs[static_cast<size_t>(bb.segA)];
    doc.segsChanged(static_cast<size_t>(bb.segA));
    int64_t w = (s.end - s.start) + s.pad + 1;
    if (used >= w) {
      used -= w;
      ++bb.segA;
      continue;
    }
    if (used > 0) {
      const resumePoint& r = doc.resume;
      if (r.valid && static_cast<size_t>(bb.segA) < r.segs) doc.resume.rewritten.emplace_back(bb.segA, s);
      s.start += static_cast<int32_t>(std::max<int64_t>(0, used - s.pad));
      s.pad = 0;
    }
    break;
  }
  bb.text.clear();
  bb.textS = -1;
  for (int i = bb.segA; i < bb.segB; ++i) {
    const seg& s = doc.segs[static_cast<size_t>(i)];
    if (!blankText(src.substr(static_cast<size_t>(s.start), static_cast<size_t>(s.end - s.start)))) {
      bb.Start = doc.segs[static_cast<size_t>(bb.segA)].start;
      return true;
    }
  }
  bb.segA = bb.segB;
  return false;
}

bool blockParser::resolveDefinitionsOpen(int p) {
  Block& b = B(p);
  if (b.segB == b.segA) return false;
  const seg& first = doc.segs[static_cast<size_t>(b.segA)];
  if (first.start < first.end && src[static_cast<size_t>(first.start)] == '[') return resolveDefinitions(p);
  return true;
}

bool blockParser::scanThematicBreak(size_t pos) {
  unsigned char c = at(line, pos);
  if (c != '*' && c != '-' && c != '_') return false;
  int count = 0;
  size_t i = pos;
  for (; i < line.size(); ++i) {
    unsigned char d = static_cast<unsigned char>(line[i]);
    if (d == c) {
      ++count;
    } else if (!isSpaceTab(d)) {
      breakKillPos = static_cast<int64_t>(i);
      return false;
    }
  }
  if (count >= 3) return true;
  breakKillPos = static_cast<int64_t>(i);
  return false;
}

bool blockParser::listItemStart(int* containerp) {
  int container = *containerp;
  const size_t fn = static_cast<size_t>(firstNonspace);
  unsigned char c = at(line, fn);
  bool ordered = false;
  int32_t value = 0;
  unsigned char marker = 0;
  size_t i = fn;
  if (c == '*' || c == '+' || c == '-') {
    marker = c;
    i = fn + 1;
  } else if (isDigit(c)) {
    while (i < line.size() && i - fn < 9 && isDigit(static_cast<unsigned char>(line[i]))) {
      value = value * 10 + (line[i] - '0');
      ++i;
    }
    unsigned char d = at(line, i);
    if (i >= line.size() || isDigit(d) || (d != '.' && d != ')')) return false;
    ordered = true;
    marker = d;
    ++i;
  } else {
    return false;
  }
  unsigned char after = at(line, i);
  if (!(isSpaceTab(after) || isLineEnd(after))) return false;
  if (B(container).Kind == Paragraph) {
    if (ordered && value != 1) return false;
    size_t j = i;
    while (j < line.size() && isSpaceTab(static_cast<unsigned char>(line[j]))) ++j;
    if (j >= line.size()) return false;
  }
  const int64_t markerWidth = static_cast<int64_t>(i - fn);
  const int64_t markerOffset = indent;
  advanceOffset(firstNonspace + markerWidth - offset, false);
  const int64_t saveOffset = offset, saveColumn = column;
  const bool saveTab = partiallyConsumedTab;
  while (column - saveColumn <= 5 && isSpaceTab(at(line, static_cast<size_t>(offset)))) advanceOffset(1, true);
  int64_t spaces = column - saveColumn;
  int64_t padding;
  if (spaces >= 1 && spaces <= 4 && !isLineEnd(at(line, static_cast<size_t>(offset)))) {
    padding = markerWidth + spaces;
  } else {
    offset = saveOffset;
    column = saveColumn;
    partiallyConsumedTab = saveTab;
    if (spaces > 0) advanceOffset(1, true);
    padding = markerWidth + 1;
  }
  const int64_t start = lineStart + firstNonspace;
  Block& cb = B(container);
  if (!(cb.Kind == List && cb.Ordered == ordered && cb.Marker == marker)) {
    container = addChild(container, List, start);
    Block& l = B(container);
    l.Ordered = ordered;
    l.Marker = marker;
    l.Number = value;
    l.parse.markerOffset = static_cast<int32_t>(markerOffset);
    l.parse.padding = static_cast<int32_t>(padding);
  }
  int item = addChild(container, Item, start);
  Block& it = B(item);
  it.Ordered = ordered;
  it.Marker = marker;
  it.Number = value;
  it.parse.markerOffset = static_cast<int32_t>(markerOffset);
  it.parse.padding = static_cast<int32_t>(padding);
  it.End = static_cast<int32_t>(lineStart + offset);
  if (ext & ExtTaskItems) taskMarker(item);
  *containerp = item;
  return true;
}

// ---- extensions: task items ----

void blockParser::taskMarker(int item) {
  if (partiallyConsumedTab) return;
  size_t i = static_cast<size_t>(offset);
  if (at(line, i) != '[') return;
  unsigned char m = at(line, i + 1);
  if (m != ' ' && m != 'x' && m != 'X') return;
  if (at(line, i + 2) != ']' || !isSpaceTab(at(line, i + 3))) return;
  size_t j = i + 3;
  while (j < line.size() && isSpaceTab(static_cast<unsigned char>(line[j]))) ++j;
  if (j >= line.size()) return;
  B(item).Task = m == ' ' ? TaskUnchecked : TaskChecked;
  advanceOffset(4, true);
}

// ---- extensions: math blocks ----

bool blockParser::mathStart(int* containerp) {
  const size_t fn = static_cast<size_t>(firstNonspace);
  std::string_view rest = line.substr(fn);
  bool bracket;
  if (rest.starts_with("$$")) {
    bracket = false;
  } else if (rest.starts_with("\\[")) {
    bracket = true;
  } else {
    return false;
  }
  std::string_view closer = bracket ? "\\]" : "$$";
  size_t after = fn + 2;
  size_t found = line.find(closer, after);
  if (found != std::string_view::npos) {
    for (size_t k = found + 2; k < line.size(); ++k) {
      if (!isSpaceTab(static_cast<unsigned char>(line[k]))) return false;
    }
  }
  int m = addChild(*containerp, MathBlock, lineStart + firstNonspace);
  Block& b = B(m);
  b.parse.mathBracket = bracket;
  b.parse.mathDone = found != std::string_view::npos;
  size_t a = after, e = found != std::string_view::npos ? found : line.size();
  while (a < e && isSpaceTab(static_cast<unsigned char>(line[a]))) ++a;
  while (e > a && isSpaceTab(static_cast<unsigned char>(line[e - 1]))) --e;
  if (e > a) {
    seg s;
    s.start = static_cast<int32_t>(lineStart + static_cast<int64_t>(a));
    s.end = static_cast<int32_t>(lineStart + static_cast<int64_t>(e));
    doc.appendSeg(m, s);
  }
  B(m).End = lineEnd();
  consumeLine();
  *containerp = m;
  return true;
}

void blockParser::mathLine(int m) {
  std::string_view closer = B(m).parse.mathBracket ? "\\]" : "$$";
  std::string_view rest = line.substr(static_cast<size_t>(std::min<int64_t>(offset, static_cast<int64_t>(line.size()))));
  size_t f = rest.rfind(closer);
  if (f != std::string_view::npos && blankText(rest.substr(f + 2))) {
    if (!blankText(rest.substr(0, f))) {
      addLine(m);
      doc.segsChanged(doc.segs.size() - 1);
      doc.segs.back().end = static_cast<int32_t>(lineStart + offset + static_cast<int64_t>(f));
      // addLine may have skipped a partly consumed tab; the closer's position is unchanged.
      seg& s = doc.segs.back();
      if (s.end < s.start) s.end = s.start;
    }
    B(m).parse.mathDone = true;
    B(m).End = lineEnd();
    return;
  }
  addLine(m);
}

// ---- extensions: tables ----

bool blockParser::tableStart(int* containerp) {
  int p = *containerp;
  {
    Block& b = B(p);
    if (b.parse.tableTried || b.segB == b.segA) return false;
  }
  if (!scanDelimiterRow(line.substr(static_cast<size_t>(firstNonspace)), &aligns)) return false;
  const seg hdr = doc.segs[static_cast<size_t>(B(p).segB - 1)];
  if (hdr.pad != 0) return false;
  std::string_view htext = src.substr(static_cast<size_t>(hdr.start), static_cast<size_t>(hdr.end - hdr.start));
  splitRow(htext, &cells);
  if (cells.size() != aligns.size()) {
    B(p).parse.tableTried = true;
    return false;
  }
  int table;
  if (B(p).segB - B(p).segA > 1) {
    Block& b = B(p);
    --b.segB;
    b.text.clear();
    b.textS = -1;
    const int32_t firstLine = b.parse.firstLine;
    const int parent = b.Parent;
    tip = finalize(p);
    const bool kept = p < size() && B(p).Kind == Paragraph;
    table = addChild(parent, Table, hdr.start);
    Block& t = B(table);
    t.parse.firstLine = firstLine;
    t.parse.quiet = false;
    t.parse.joined = kept ? p : 0;
  } else {
    Block& b = B(p);
    b.Kind = Table;
    b.segB = b.segA;
    b.text.clear();
    b.textS = -1;
    table = p;
  }
  const int columns = static_cast<int>(aligns.size());
  B(table).Align = aligns;
  B(table).parse.columns = columns;
  int row = addChild(table, TableRow, hdr.start);
  B(row).Header = true;
  addCells(row, hdr.start, htext, cells, columns);
  finalize(row);
  B(table).End = lineEnd();
  consumeLine();
  tip = lastMatched = table;
  *containerp = table;
  return true;
}

void blockParser::tableRow(int table) {
  std::string_view text = line.substr(static_cast<size_t>(firstNonspace));
  splitRow(text, &cells);
  int row = addChild(table, TableRow, lineStart + firstNonspace);
  addCells(row, lineStart + firstNonspace, text, cells, B(table).parse.columns);
  finalize(row);
  consumeLine();
}

void blockParser::addCells(int row, int64_t base, std::string_view text, const std::vector<cellRange>& cs,
                           int columns, int from) {
  for (int i = from; i < columns; ++i) {
    int cell;
    if (static_cast<size_t>(i) < cs.size()) {
      const cellRange r = cs[static_cast<size_t>(i)];
      cell = addChild(row, TableCell, base + r.first);
      if (r.second > r.first) {
        seg s;
        s.start = static_cast<int32_t>(base + r.first);
        s.end = static_cast<int32_t>(base + r.second);
        s.cell = true;
        doc.appendSeg(cell, s);
        B(cell).End = s.end;
      }
    } else {
      cell = addChild(row, TableCell, base + static_cast<int64_t>(text.size()));
    }
    finalize(cell);
  }
}

// A row line whose text begins with "|" in an open table is a row whatever follows on the line
// (no other block begins with that byte, and the line already holds a cell): more bytes only
// lengthen its last cells, or add cells in the place of the empty ones that stand in for the
// missing columns.
bool blockParser::rowLine(int64_t s) {
  if (B(tip).Kind != Table) return false;
  const int row = B(tip).parse.lastChild;
  if (row < 0) return false;
  const Block& r = B(row);
  return r.Kind == TableRow && !r.Header && r.parse.firstLine == s && row + 1 + B(tip).parse.columns == size() &&
         src[static_cast<size_t>(r.Start)] == '|';
}

void blockParser::readRowOn(int table, int64_t from, int64_t e, int line) {
  const int row = B(table).parse.lastChild;
  const int64_t base = B(row).Start;
  const std::string_view text = src.substr(static_cast<size_t>(base), static_cast<size_t>(e - base));
  const int columns = B(table).parse.columns;
  // The line was read up to from. The cells before the last one it had stay as they were, and
  // so does that one when a "|" ended it: the split goes on from its start, or after the "|".
  // (The cells that stand in for missing columns begin where it was read to.)
  const int64_t was = from - base;
  int k = columns - 1;
  while (k >= 0 && B(row + 1 + k).Start - base >= was) --k;
  size_t i = 0;
  if (k >= 0) {
    const Block& c = B(row + 1 + k);
    size_t j = static_cast<size_t>(c.Start - base);
    if (c.segB > c.segA) {
      j = static_cast<size_t>(doc.segs[static_cast<size_t>(c.segA)].end - base);
      while (j < static_cast<size_t>(was) && isSpaceTab(static_cast<unsigned char>(text[j]))) ++j;
    }
    if (j < static_cast<size_t>(was) && text[j] == '|') {
      // Ended: the next cell begins after the "|" and the blanks after it.
      if (++k == columns) return;
      i = j + 1;
      while (i < text.size() && isSpaceTab(static_cast<unsigned char>(text[i]))) ++i;
    } else {
      i = static_cast<size_t>(c.Start - base);
    }
  } else {
    k = 0;
    if (!text.empty() && text[0] == '|') ++i;
    while (i < text.size() && isSpaceTab(static_cast<unsigned char>(text[i]))) ++i;
  }
  cells.clear();
  for (int c = 0; c < k; ++c) cells.emplace_back(0, 0);  // not read: addCells starts at k
  splitCells(text, i, &cells);
  // The first cell from k on that the longer line changes.
  for (; k < columns; ++k) {
    const Block& c = B(row + 1 + k);
    const bool had = c.segB > c.segA;
    if (static_cast<size_t>(k) < cells.size()) {
      const cellRange r = cells[static_cast<size_t>(k)];
      const bool has = r.second > r.first;
      if (c.Start != base + r.first || had != has ||
          (has && doc.segs[static_cast<size_t>(c.segA)].end != base + r.second)) {
        break;
      }
    } else if (had || c.Start != base + static_cast<int64_t>(text.size())) {
      break;
    }
  }
  if (k == columns) return;
  // Cells that keep a segment, or keep none, take their new extent in place, as made anew: no
  // inline list, no content put together. From the first that gains one on, they are made
  // again, their segments after those of the cells before.
  for (; k < columns; ++k) {
    const int ci = row + 1 + k;
    Block& c = B(ci);
    const bool real = static_cast<size_t>(k) < cells.size();
    const int32_t at = static_cast<int32_t>(text.size());
    const cellRange r = real ? cells[static_cast<size_t>(k)] : cellRange(at, at);
    const bool has = real && r.second > r.first;
    if (has != (c.segB > c.segA)) break;
    doc.touch(ci);
    c.Start = c.End = static_cast<int32_t>(base + r.first);
    if (has) {
      seg& sg = doc.segs[static_cast<size_t>(c.segA)];
      sg.start = c.Start;
      sg.end = c.End = static_cast<int32_t>(base + r.second);
      doc.segsChanged(static_cast<size_t>(c.segA));
    }
    c.inl.clear();
    c.labels.clear();
    c.text.clear();
    c.inlOK = c.healed = false;
    c.rev = 0;
    c.textS = -1;
    c.sliceTo = 0;
    B(row).End = std::max(B(row).End, c.End);
  }
  if (k < columns) {
    const int first = row + 1 + k;
    doc.segs.resize(static_cast<size_t>(B(first).segA));
    doc.segsChanged(doc.segs.size());
    doc.blocks.resize(static_cast<size_t>(first));
    B(row).parse.lastChild = k > 0 ? first - 1 : -1;
    lineNumber = line;
    lineStart = B(row).parse.firstLine;
    tip = table;
    addCells(row, base, text, cells, columns, k);
  }
  // The row's end only grows with its line, as its cells' ends do.
  Block& rb = B(row);
  rb.Next = size();
  Block& t = B(table);
  t.End = std::max(t.End, rb.End);
}

}  // namespace kivo::parser
