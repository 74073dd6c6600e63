// Shared by the parser's tests.
#pragma once

#include "kivo/ui/markdown/parser/document.h"

namespace kivo::parser {

// Every syntax extension.
inline constexpr Extensions kAll =
    ExtTables | ExtTaskItems | ExtStrikethrough | ExtAutolinks | ExtFootnotes | ExtMath | ExtSingleDollar;

// Parses the inlines of every block.
inline void ReadAll(Document& d) {
  for (int i = 0; i < d.Len(); ++i) d.Inlines(i);
}

}  // namespace kivo::parser
