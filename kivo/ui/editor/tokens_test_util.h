// Test helpers: tokens rendered as "kind(text)" so that a table of expected lines reads like
// the highlighted line itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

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

// Lines of a language and the render() of each; when `states` is given, the state after
// each line too.
struct LinesCase {
  const char* language;
  std::vector<std::string> lines;
  std::vector<std::string> want;  // render() of each line
  std::vector<uint64_t> states = {};  // when given, the state after each line
};

inline void checkLines(const std::vector<LinesCase>& cases) {
  for (const LinesCase& c : cases) {
    SCOPED_TRACE(std::string(c.language) + ": " + c.lines.front());
    std::vector<uint64_t> states;
    EXPECT_EQ(renderLines(tokenizerOf(c.language), c.lines, &states), c.want);
    if (!c.states.empty()) {
      EXPECT_EQ(states, c.states);
    }
  }
}

}  // namespace kivo::editor
