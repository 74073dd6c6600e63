// JSON, TOML, CSS and diff tokenizers, and the relabelling that the first two share.
#include "kivo/ui/editor/lexers.h"

#include <algorithm>
#include <cstring>

#include "kivo/ui/editor/lexer.h"
#include "kivo/ui/editor/scratch.h"

namespace kivo::editor {

namespace {

// Splits one line at a time into tokens that store only an end offset and a kind, each starting
// where the one before it ended. JSON and TOML run the configurable lexer first, then find keys or
// headers in the raw text and rewrite the new tokens over those half-open byte ranges, handing the
// lexer's state on unchanged. CSS is scanned by hand with an ordered list of rules, and only the
// comment flag and brace depth reach the next line, so lines must be fed in order, each with the
// state the previous one returned. Diff lines are judged by their first characters alone.
struct byteRange {
  int64_t from, to;
};

// Appends src to out with the merge rule, giving the sorted, disjoint ranges the kind kind.
void appendRelabeled(std::vector<Token>& out, const Token* src, size_t count, const byteRange* ranges,
                     size_t nranges, TokenKind kind) {
  // The first source token is taken to start at byte 0, so src must cover its line from the
  // beginning.
  int64_t start = 0;
  // Never moves back, which is why the ranges must be sorted and disjoint; one pass then serves
  // all tokens.
  size_t r = 0;
  for (size_t k = 0; k < count; ++k) {
    const Token& t = src[k];
    if (t.End <= start) {  // an empty token keeps its place
      appendToken(out, t.End, t.Kind);
      continue;
    }
    int64_t pos = start;
    // Cuts the token at range edges. With ends 3, 5, 9 and the range [2, 7), the pieces end at 2,
    // 3, 5, 7 and 9; those ending at 3, 5 and 7 take the new kind and merge into one token ending
    // at 7.
    while (pos < t.End) {
      while (r < nranges && ranges[r].to <= pos) ++r;
      if (r < nranges && ranges[r].from <= pos) {
        int64_t stop = std::min(t.End, ranges[r].to);
        appendToken(out, stop, kind);
        pos = stop;
      } else {
        int64_t stop = r < nranges ? std::min(t.End, ranges[r].from) : t.End;
        appendToken(out, stop, t.Kind);
        pos = stop;
      }
    }
    start = t.End;
  }
}

// Replaces the tokens from index first on by their relabelled form.
void relabelTail(std::vector<Token>& tokens, size_t first, const byteRange* ranges, size_t nranges, TokenKind kind) {
  if (nranges == 0) return;
  ScratchTokens tmp;
  // The tail is both source and destination, so it is copied out before the resize discards it.
  tmp.tokens.assign(tokens.begin() + static_cast<std::ptrdiff_t>(first), tokens.end());
  tokens.resize(first);
  appendRelabeled(tokens, tmp.tokens.data(), tmp.tokens.size(), ranges, nranges, kind);
}

inline bool isSpaceTab(char c) { return c == ' ' || c == '\t'; }
inline bool isNameByte(unsigned char c) { return isWordByte(c) || c == '-'; }

}  // namespace

std::vector<Token> relabel(const std::vector<Token>& tokens, int64_t from, int64_t to, TokenKind kind) {
  std::vector<Token> out;
  // One range adds at most two boundaries: a range inside a single token splits it in three.
  out.reserve(tokens.size() + 2);
  byteRange r{from, to};
  // An empty or reversed range is passed as no range at all, which yields a plain copy.
  appendRelabeled(out, tokens.data(), tokens.size(), &r, from < to ? 1 : 0, kind);
  return out;
}

// ---- JSON ----

uint64_t jsonLexer::Tokenize(std::string_view line, uint64_t state, std::vector<Token>& tokens) const {
  // The caller's vector may already hold tokens; only those added from here on are examined and
  // rewritten.
  size_t first = tokens.size();
  uint64_t next = lex.Tokenize(line, state, tokens);
  // Keys: a whole string (its string and escape runs) followed by ":" after blanks. Lines
  // rarely hold more than a few, so the ranges live on the stack and spill only past that.
  byteRange small[8];
  std::vector<byteRange> more;
  size_t count = 0;
  auto push = [&](byteRange r) {
    if (count < 8) {
      small[count] = r;
    } else {
      // The ninth key moves the first eight over, so the ranges stay contiguous and in order in
      // whichever array is used at the end.
      if (more.empty()) more.assign(small, small + 8);
      more.push_back(r);
    }
    ++count;
  };
  // Tokens carry no start, so the end of the previous one is remembered as the start of a possible
  // key.
  int64_t prevEnd = 0;
  size_t i = first;
  while (i < tokens.size()) {
    if (tokens[i].Kind != TokenString) {
      prevEnd = tokens[i].End;
      ++i;
      continue;
    }
    // A string with escapes is several tokens: "a\"b" is string, escape, string, and must be
    // relabelled as a whole.
    size_t j = i;
    while (j + 1 < tokens.size() && (tokens[j + 1].Kind == TokenString || tokens[j + 1].Kind == TokenEscape)) ++j;
    int64_t end = tokens[j].End;
    // Looks at the text rather than the next token, so it does not matter how the lexer grouped
    // the colon. A colon on the following line does not make a key.
    size_t k = static_cast<size_t>(end);
    while (k < line.size() && isSpaceTab(line[k])) ++k;
    if (k < line.size() && line[k] == ':') push(byteRange{prevEnd, end});
    prevEnd = end;
    i = j + 1;
  }
  relabelTail(tokens, first, count <= 8 ? small : more.data(), count, TokenProperty);
  return next;
}

// ---- TOML ----

uint64_t tomlLexer::Tokenize(std::string_view line, uint64_t state, std::vector<Token>& tokens) const {
  size_t first = tokens.size();
  uint64_t next = lex.Tokenize(line, state, tokens);
  if (state != 0) return next;  // inside a multiline string: no header or key here
  size_t indent = 0;
  while (indent < line.size() && isSpaceTab(line[indent])) ++indent;
  if (indent < line.size() && line[indent] == '[') {
    // The last bracket is wanted, so that "[[array]]" gives the range [0, 9) with both closers.
    size_t close = line.rfind(']');
    if (close != std::string_view::npos && close > indent) {
      byteRange r{static_cast<int64_t>(indent), static_cast<int64_t>(close + 1)};
      relabelTail(tokens, first, &r, 1, TokenType);
    }
    return next;
  }
  size_t eq = line.find('=');
  // A line such as "= 1" has no text before the sign and stays as lexed.
  if (eq == std::string_view::npos || eq <= indent) return next;
  std::string_view key = line.substr(indent, eq - indent);
  // A quote or "#" before the sign means a quoted key or a comment, where the "=" found may not be
  // a separator; the tokens stay as lexed.
  if (key.find_first_of("\"'#") != std::string_view::npos) return next;
  // Blanks before the sign stay out of the key: for "a = 1", eq is 2 and end becomes 1.
  size_t end = eq;
  while (end > indent && isSpaceTab(line[end - 1])) --end;
  byteRange r{static_cast<int64_t>(indent), static_cast<int64_t>(end)};
  relabelTail(tokens, first, &r, 1, TokenProperty);
  return next;
}

// ---- CSS ----

bool cssSelectorAhead(std::string_view text) {
  size_t brace = text.find('{');
  if (brace == std::string_view::npos) return false;
  size_t semi = text.find(';');
  return semi == std::string_view::npos || brace < semi;
}

size_t selectorAhead::next(found& f, char c, size_t from) {
  // A remembered position stays valid until from passes it, and a failed search stays valid for
  // good, since nothing found from an earlier position means nothing later either. This holds only
  // while from never decreases.
  if (!f.known || (f.at != std::string_view::npos && f.at < from)) {
    f.at = line_.find(c, from);
    f.known = true;
  }
  return f.at;
}

bool selectorAhead::at(size_t from) {
  const size_t brace = next(brace_, '{', from);
  if (brace == std::string_view::npos) return false;
  const size_t semi = next(semi_, ';', from);
  return semi == std::string_view::npos || brace < semi;
}

uint64_t cssLexer::Tokenize(std::string_view line, uint64_t state, std::vector<Token>& tokens) const {
  selectorAhead selector(line);
  bool comment = (state & 0xf) != 0;
  int depth = static_cast<int>((state >> 8) & 0xff);
  // Not part of the line state, so every line starts outside a declaration.
  bool inDecl = false;
  size_t n = line.size();
  size_t p = 0;
  auto add = [&](size_t end, TokenKind k) { appendToken(tokens, static_cast<int64_t>(end), k); };
  while (p < n) {
    unsigned char c = static_cast<unsigned char>(line[p]);
    // 1. Inside a comment.
    if (comment) {
      size_t close = line.find("*/", p);
      if (close == std::string_view::npos) {
        add(n, TokenComment);
        p = n;
      } else {
        add(close + 2, TokenComment);
        p = close + 2;
        comment = false;
      }
      continue;
    }
    // 2. Blanks.
    if (c == ' ' || c == '\t' || c == '\r') {
      add(p + 1, TokenText);
      ++p;
      continue;
    }
    char c1 = p + 1 < n ? line[p + 1] : 0;
    // 3. Comment opener.
    if (c == '/' && c1 == '*') {
      add(p + 2, TokenComment);
      p += 2;
      comment = true;
      continue;
    }
    // 4. "//" comment, except in "://" (a web address).
    if (c == '/' && c1 == '/' && !(p > 0 && line[p - 1] == ':')) {
      add(n, TokenComment);
      p = n;
      continue;
    }
    // 5. String; it never continues on the next line.
    if (c == '"' || c == '\'') {
      size_t i = p + 1;
      while (i < n && static_cast<unsigned char>(line[i]) != c) i += line[i] == '\\' ? 2 : 1;
      // Steps past the closing quote. The clamp covers an unclosed string and a final backslash,
      // whose two-byte step overshoots the line.
      i = std::min(n, i + 1);
      add(i, TokenString);
      p = i;
      continue;
    }
    // 6. "$" variable.
    if (c == '$' && isNameByte(static_cast<unsigned char>(c1))) {
      size_t i = p + 1;
      while (i < n && isNameByte(static_cast<unsigned char>(line[i]))) ++i;
      add(i, TokenIdentifier);
      p = i;
      continue;
    }
    // 7. Colour in a declaration.
    if (c == '#' && inDecl) {
      size_t i = p + 1;
      while (i < n && isWordByte(static_cast<unsigned char>(line[i]))) ++i;
      add(i, TokenNumber);
      p = i;
      continue;
    }
    // 8. Number with its unit.
    if (isDigit(c) || (inDecl && (c == '+' || c == '-' || c == '.') && isDigit(static_cast<unsigned char>(c1)))) {
      size_t i = p + 1;
      while (i < n && (isDigit(static_cast<unsigned char>(line[i])) || line[i] == '.')) ++i;
      while (i < n && ((line[i] >= 'a' && line[i] <= 'z') || line[i] == '%')) ++i;
      add(i, TokenNumber);
      p = i;
      continue;
    }
    // 9. End of a declaration.
    if (c == ';') {
      add(p + 1, TokenPunctuation);
      ++p;
      inDecl = false;
      continue;
    }
    // 10. At-rule.
    if (c == '@') {
      size_t i = p + 1;
      while (i < n && isNameByte(static_cast<unsigned char>(line[i]))) ++i;
      add(i, TokenKeyword);
      p = i;
      continue;
    }
    // 11, 12. Braces.
    if (c == '{' || c == '}') {
      add(p + 1, TokenPunctuation);
      ++p;
      // The clamp keeps the depth within its eight state bits and stops surplus closers from going
      // below zero.
      depth = c == '{' ? std::min(depth + 1, 255) : std::max(depth - 1, 0);
      inDecl = false;
      continue;
    }
    // 13. A name: what it is depends on where it stands and what follows it.
    if (isNameByte(c) || c >= 0x80) {
      // Bytes from 0x80 up count as name characters, so a multibyte UTF-8 character is never
      // split.
      size_t i = p + 1;
      while (i < n && (isNameByte(static_cast<unsigned char>(line[i])) || static_cast<unsigned char>(line[i]) >= 0x80)) ++i;
      size_t j = i;
      while (j < n && isSpaceTab(line[j])) ++j;
      char c2 = j < n ? line[j] : 0;
      bool custom = i - p >= 2 && line[p] == '-' && line[p + 1] == '-';
      TokenKind kind;
      if (inDecl) {
        kind = c2 == '(' ? TokenFunction : custom ? TokenIdentifier : TokenConstant;
      } else if (depth > 0 && c2 == ':' && !selector.at(j)) {
        kind = TokenProperty;
      } else {
        kind = custom ? TokenIdentifier : TokenTag;
      }
      add(i, kind);
      p = i;
      continue;
    }
    // 14. The ":" that starts a declaration.
    if (c == ':' && !inDecl && depth > 0 && !selector.at(p)) {
      add(p + 1, TokenPunctuation);
      ++p;
      inDecl = true;
      continue;
    }
    // 15. Id and class selectors.
    if ((c == '#' || c == '.') && !inDecl && isNameByte(static_cast<unsigned char>(c1))) {
      size_t i = p + 1;
      while (i < n && isNameByte(static_cast<unsigned char>(line[i]))) ++i;
      add(i, TokenType);
      p = i;
      continue;
    }
    // 16. Pseudo-classes and pseudo-elements.
    if (c == ':') {
      size_t i = p + 1;
      while (i < n && (isNameByte(static_cast<unsigned char>(line[i])) || line[i] == ':')) ++i;
      add(i, TokenKeyword);
      p = i;
      continue;
    }
    // 17.
    if (c == '!' && line.substr(p, 10) == "!important") {
      add(p + 10, TokenKeyword);
      p += 10;
      continue;
    }
    // 18. Any other (ASCII) character.
    add(p + 1, std::strchr("(),[]", c) != nullptr && c != 0 ? TokenPunctuation : TokenOperator);
    ++p;
  }
  return (comment ? 1u : 0u) | (static_cast<uint64_t>(depth) << 8);
}

// ---- diff ----

uint64_t tokenizeDiff(std::string_view line, uint64_t, std::vector<Token>& tokens) {
  if (line.empty()) return 0;
  auto starts = [&](std::string_view p) { return line.substr(0, p.size()) == p; };
  int64_t n = static_cast<int64_t>(line.size());
  TokenKind kind = TokenText;
  // Must come before the single "+" and "-" tests, which these lines would also satisfy.
  if (starts("+++") || starts("---")) {
    kind = TokenMeta;
  } else if (starts("diff ") || starts("index ") || starts("new file") || starts("deleted file") ||
             starts("similarity") || starts("rename ") || starts("old mode") || starts("new mode")) {
    kind = TokenMeta;
  } else if (starts("@@")) {
    // Starts after the opening "@@" so as not to find it again. For "@@ -1,3 +1,4 @@ f()" second
    // is 13: the keyword ends at 15 and the rest is a function.
    size_t second = line.find("@@", 2);
    if (second == std::string_view::npos) {
      kind = TokenKeyword;
    } else {
      appendToken(tokens, static_cast<int64_t>(second + 2), TokenKeyword);
      appendToken(tokens, n, TokenFunction);
      return 0;
    }
  } else if (line[0] == '+' || line[0] == '>') {
    kind = TokenInserted;
  } else if (line[0] == '-' || line[0] == '<') {
    kind = TokenDeleted;
  } else if (line[0] == '\\') {
    kind = TokenComment;
  }
  appendToken(tokens, n, kind);
  return 0;
}

}  // namespace kivo::editor
