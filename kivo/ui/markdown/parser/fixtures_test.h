// Shared by the parser's tests.
#pragma once

#include <string>
#include <vector>

#include "kivo/ui/markdown/parser/document.h"
#include "kivo/ui/markdown/parser/inline.h"

namespace kivo::parser {

// Every syntax extension.
inline constexpr Extensions kAll =
    ExtTables | ExtTaskItems | ExtStrikethrough | ExtAutolinks | ExtFootnotes | ExtMath | ExtSingleDollar;

// Parses the inlines of every block.
inline void ReadAll(Document& d) {
  for (int i = 0; i < d.Len(); ++i) d.Inlines(i);
}

// Reads the bookkeeping that decides where the next re-parse starts.
class DocumentInspector {
 public:
  static int restartAt(const Document& d) { return d.restartAt; }
  static int64_t restart(const Document& d) { return d.restart; }
  static uint32_t revs(const Document& d) { return d.revs; }
  static int32_t textS(const Document& d, int i) { return d.Block(i).textS; }
  static int tail(const Document& d) { return d.tail; }
  static int64_t seamAt(const Document& d) { return d.seam.at; }
  // The next append resumes the block parse at the last line read (valid), or after it when
  // that line is paragraph text for good (after), instead of parsing the open top-level block
  // again.
  static bool resumes(const Document& d) { return d.resume.valid; }
  static bool resumesAfterLine(const Document& d) { return d.resume.valid && d.resume.after; }
  // Block i's inline list from one parse of its whole content, healed or not, bypassing the
  // cache and the streaming tail's kept front.
  static std::vector<Inline> parseWhole(Document& d, int i, bool heal) {
    std::vector<std::string> labels;
    return d.inp->parse(d, i, heal, &labels);
  }
  // Makes the heal parse the closed text anew, as the reference for the one that goes on
  // with its first run.
  static void healAnew(Document& d) { d.inp->healAnew = true; }
  // Bytes the search for mail addresses read in all the document's inline parses.
  static uint64_t autolinkReads(const Document& d) { return d.inp->autolinkReads; }
};

}  // namespace kivo::parser
