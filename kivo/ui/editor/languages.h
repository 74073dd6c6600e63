// The fixed table of 28 languages: names, file extensions and names, editing conventions
// (comment markers, bracket pairs, automatic closing, indentation patterns, word characters,
// tab width) and the tokenizer of each. Built once on first use, read-only afterwards, safe to
// read from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivo/ui/editor/syntax.h"

namespace kivo::editor {

// A pair an editor matches or completes; NotIn lists the token kinds inside which the pair is
// not closed automatically.
struct BracketPair {
  std::string Open;
  std::string Close;
  std::vector<TokenKind> NotIn;
};

// A compiled regular expression (RE2 syntax), matched anywhere in one line.
class Regexp {
 public:
  // Stops the program when the pattern does not compile: the patterns are fixed.
  explicit Regexp(std::string_view pattern);
  ~Regexp();
  Regexp(const Regexp&) = delete;
  Regexp& operator=(const Regexp&) = delete;

  bool Match(std::string_view line) const;
  const std::string& String() const { return source_; }

 private:
  struct impl;
  std::string source_;
  std::unique_ptr<impl> impl_;
};

struct Language {
  std::string Name;
  std::vector<std::string> Extensions;  // with their leading dot
  std::vector<std::string> Filenames;
  std::string LineComment;
  std::pair<std::string, std::string> BlockComment;
  std::vector<BracketPair> Brackets;
  std::vector<BracketPair> AutoClose;
  std::shared_ptr<const Regexp> IncreaseIndent;  // null for none
  std::shared_ptr<const Regexp> DecreaseIndent;  // null for none
  std::string WordChars;
  int TabSize = 4;
  bool HardTabs = false;
  std::shared_ptr<const editor::Tokenizer> Tokenizer;
  // Incremental highlighter factory; no built-in language has one.
  std::function<std::unique_ptr<editor::Highlighter>(const Snapshot&, std::function<void()>)> Highlighter;
};

inline constexpr size_t kLanguageCount = 28;

// The table, in its fixed order (the Markdown lexer stores a fenced block's language as its
// position plus one).
const std::vector<Language>& Languages();

// The language whose name (any case) or one of whose extensions (without the dot) equals the
// trimmed, lower-cased name after alias replacement; the first match in table order. nullptr
// for an empty or unknown name. File names are not consulted.
const Language* LanguageNamed(std::string_view name);

// The language name a lower-case alias stands for ("py" gives "python"), or name unchanged.
std::string_view languageAlias(std::string_view name);

}  // namespace kivo::editor
