// The word tables of the languages, by language name.
#pragma once

#include <string_view>

#include "kivo/ui/editor/lexer.h"

namespace kivo::editor {

// The word table of the named language (its Name in the language table), or an empty table
// for a language without one.
WordTable languageWords(std::string_view language);

}  // namespace kivo::editor
