// Test helpers: tokens rendered as "kind(text)" so that a table of expected lines reads like
// the highlighted line itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/ui/editor/languages.h"
#include "kivo/ui/editor/syntax.h"

namespace kivo::editor {

inline const char* kindAbbrev(TokenKind k) {
  static const char* const names[kTokenKindCount] = {"tx", "kw", "ty", "fn", "id", "pr", "co", "nu", "st",
                                                     "es", "re", "cm", "op", "pu", "tg", "at", "me", "he",
                                                     "em", "sg", "li", "cd", "in", "de", "er"};
  return k < kTokenKindCount ? names[k] : "??";
}

// "kw(return) tx( ) re(/x/)": one entry per token, empty tokens included as "tx()".
inline std::string render(std::string_view line, const std::vector<Token>& tokens) {
  std::string out;
  int64_t start = 0;
  for (const Token& t : tokens) {
    if (!out.empty()) out += ' ';
    out += kindAbbrev(t.Kind);
    out += '(';
    if (t.End >= start && t.End <= static_cast<int64_t>(line.size())) {
      out += line.substr(static_cast<size_t>(start), static_cast<size_t>(t.End - start));
    } else {
      out += "<bad end " + std::to_string(t.End) + ">";
    }
    out += ')';
    start = t.End;
  }
  return out;
}

// Tokenizes the lines in order from state 0; the rendering of each line, and optionally the
// state after each line.
inline std::vector<std::string> renderLines(const Tokenizer& tok, const std::vector<std::string>& lines,
                                            std::vector<uint64_t>* states = nullptr) {
  std::vector<std::string> out;
  uint64_t state = 0;
  std::vector<Token> tokens;
  for (const std::string& line : lines) {
    tokens.clear();
    state = tok.Tokenize(line, state, tokens);
    out.push_back(render(line, tokens));
    if (states != nullptr) states->push_back(state);
  }
  return out;
}

inline const Tokenizer& tokenizerOf(std::string_view name) {
  const Language* l = LanguageNamed(name);
  static const TokenizerFunc none([](std::string_view, uint64_t, std::vector<Token>&) -> uint64_t { return 0; });
  return l != nullptr && l->Tokenizer ? *l->Tokenizer : none;
}

}  // namespace kivo::editor
