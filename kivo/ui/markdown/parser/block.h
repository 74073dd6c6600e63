// The block parser: reads the source line by line from a restart offset up to a cut and builds
// the block tree in the document's arena. Internal to the parser package.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "kivo/ui/markdown/parser/document.h"
#include "kivo/ui/markdown/parser/scan.h"

namespace kivo::parser {

// The edit re-parse's resynchronisation: asked at each quiet line start whether the old arena
// lines up again from there.
struct resyncState {
  int64_t insertedEnd = 0;  // a + length of the inserted text
  int64_t oldEnd = 0;       // b, the old end of the replaced range
  int64_t delta = 0;
  const std::vector<Block>* old = nullptr;  // old blocks from the restart block on
  size_t cursor = 0;
  int found = -1;  // index into old of the resync block

  bool ask(int64_t p);
};

// Bytes that may make a line something other than paragraph text, alone or with more bytes
// after them (underlines, breaks, delimiter rows, fences, list markers, math, headings, HTML,
// definitions, table rows), and the white space before them: a line whose first byte after
// its indentation is none of these is paragraph text whatever follows it on the line.
inline constexpr std::array<bool, 256> kLineMarker = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("=-*_|:#`~$\\[]<>+.)0123456789 \t")) t[c] = true;
  return t;
}();

// Whether text, which begins with "[^", begins no footnote definition whatever bytes follow it:
// its label holds white space or a NUL byte, or is empty, or its first "]" (a backslash escapes
// none there, and a "[" may stand before it) is followed by a byte other than ":".
inline bool footnoteFrontSettled(std::string_view text) {
  for (size_t k = 2; k < text.size(); ++k) {
    const char c = text[k];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0) return true;
    if (c == ']') return k == 2 || (k + 1 < text.size() && text[k + 1] != ':');
  }
  return false;
}

// Whether text, which begins with "[", begins neither a definition nor a task marker whatever
// bytes follow it: its label holds a "[" of its own, or runs too long, or its "]" is followed by
// a byte other than ":" and white space; and after "[^" it begins no footnote definition either.
inline bool bracketFrontSettled(std::string_view text) {
  if (text.size() > 1 && text[1] == '^' && !footnoteFrontSettled(text)) return false;
  for (size_t k = 1; k < text.size() && k <= 1000; ++k) {
    const char c = text[k];
    if (c == '\\') {
      ++k;
    } else if (c == '[') {
      return true;
    } else if (c == ']') {
      return k + 1 < text.size() && text[k + 1] != ':' && text[k + 1] != ' ' && text[k + 1] != '\t';
    }
  }
  return text.size() > 1001;
}

class blockParser {
 public:
  blockParser(Document& doc, int64_t cut, resyncState* resync);
  // Parses from start to the cut; true when the resync callback stopped the run early.
  bool run(int64_t start, bool resumed);
  // Adds to the open list (with sub, to a new list of the marker m in the open item) an item on
  // the line at s, whose marker begins at `marker` and whose text begins at `text` and runs to
  // the cut, and a paragraph of that text in it, as the line numbered line opens them (see
  // Document::nextItem). Returns the paragraph.
  int addItem(int list, bool sub, bool ordered, unsigned char m, int64_t s, int64_t marker, int32_t markerOffset,
              int64_t text, int32_t number, int32_t padding, int line);
  // Closes block b, open, as a line that closes it does.
  void finalizeBlock(int b) { finalize(b); }
  // Adds to the open container a paragraph of the text from `text` to the cut, on the line at s
  // numbered line, whose blocks before are closed. Returns the paragraph.
  int addParagraph(int container, int64_t s, int64_t text, int line);
  // Closes the blocks open from b up, as the end of the text does (Open stays set on them),
  // noting the blank-line checks this caches in the resume point.
  void closeOpen(int b);
  // Reads the line [s, e) as run does, from the state the resume point holds after line number
  // line with tip open (see Document::tableLines).
  void readLine(int64_t s, int64_t e, int line, int tipBlock) {
    lineNumber = line;
    tip = tipBlock;
    processLine(s, e);
  }
  // Whether the unfinished line at s, read last, is a row of the open table tip that more bytes
  // on the line only lengthen (see rowAfter).
  bool rowLine(int64_t s);
  // Reads on the row that the line numbered line, read up to from, made as the table's last
  // block, now that the line runs to e: the cells it had keep their blocks, and those from the
  // first one the longer line changes on are made again, as reading the whole line would make
  // them (see Document::tableLines).
  void readRowOn(int table, int64_t from, int64_t e, int line);

 private:
  Block& B(int i) { return doc.blocks[static_cast<size_t>(i)]; }
  int size() const { return static_cast<int>(doc.blocks.size()); }
  int lineEnd() const { return static_cast<int>(lineStart + static_cast<int64_t>(line.size())); }
  bool quiet();
  void noteRestart(int64_t next);
  void capture(int64_t at);
  bool staysParagraphText(int64_t s, int64_t e);
  void processLine(int64_t s, int64_t e);
  int checkOpenBlocks(bool* allMatched, bool* usedUp);
  void openNewBlocks(int container, bool allMatched);
  void addTextToContainer(int container);
  int addChild(int parent, Kind kind, int64_t start);
  int finalize(int b);
  void addLine(int b);
  void addHeadingText(int b);
  void findFirstNonspace();
  void advanceOffset(int64_t count, bool columns);
  void consumeLine() { advanceOffset(static_cast<int64_t>(line.size()) - offset, false); }
  bool blockQuotePrefix();
  bool listItemStart(int* container);
  bool scanThematicBreak(size_t pos);
  bool resolveDefinitions(int p);
  bool resolveDefinitionsOpen(int p);
  bool endsWithBlankLine(int b);
  void computeTight(int list);
  // Extensions.
  void taskMarker(int item);
  bool mathStart(int* container);
  void mathLine(int container);
  bool tableStart(int* container);
  void tableRow(int table);
  void addCells(int row, int64_t base, std::string_view text, const std::vector<cellRange>& cells, int columns, int from = 0);

  Document& doc;
  std::string_view src;
  Extensions ext;
  resyncState* resync;
  std::string_view line;
  int64_t lineStart = 0;
  int lineNumber = 0;
  int64_t offset = 0;
  int64_t column = 0;
  int64_t firstNonspace = 0;
  int64_t firstNonspaceColumn = 0;
  int64_t indent = 0;
  bool blank = false;
  bool partiallyConsumedTab = false;
  int64_t breakKillPos = 0;
  int tip = 0;
  int lastMatched = 0;
  bool quietLine = false;
  std::vector<int>* checkLog = nullptr;
  // A row's cells, in the document's room kept from one parse to the next: a streamed table
  // is read a row or two per parse.
  std::vector<cellRange>& cells;
  std::vector<Align> aligns;
};

}  // namespace kivo::parser
