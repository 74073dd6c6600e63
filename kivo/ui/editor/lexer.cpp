// The configurable line lexer. Contents:
//   word tables
//   character classes
//   preparation (lookup tables built from the configuration)
//   Tokenize: state unpacking, the code, string and comment steps
#include "kivo/ui/editor/lexer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/error.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace kivo::editor {

// ---- word tables ----

namespace {

// The multiplication wraps modulo 2^64, as the hash intends. Reading bytes as unsigned char keeps
// those from 0x80 up from being sign-extended before the xor.
uint64_t hashWord(std::string_view w) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : w) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

// Starts at 64 slots and doubles, so the size stays a power of two and "hash & mask" can replace a
// modulo. Entries are placed again by their stored hash; no words are compared, since those in the
// old table are already distinct.
void WordTable::grow() {
  std::vector<Entry> old = std::move(slots_);
  slots_.assign(old.empty() ? 64 : old.size() * 2, Entry{});
  size_t mask = slots_.size() - 1;
  for (Entry& e : old) {
    if (!e.used) continue;
    size_t i = e.hash & mask;
    while (slots_[i].used) i = (i + 1) & mask;
    slots_[i] = std::move(e);
  }
}

void WordTable::set(std::string_view word, TokenKind kind) {
  // Keeps at least half the slots free, so that probing in set and find reaches an unused slot and
  // stops. With 64 slots the 32nd word still fits (64 > 64 is false), while the 33rd gives 66 > 64
  // and doubles the table first.
  if ((count_ + 1) * 2 > slots_.size()) grow();
  uint64_t h = hashWord(word);
  size_t mask = slots_.size() - 1;
  size_t i = h & mask;
  while (slots_[i].used) {
    if (slots_[i].hash == h && slots_[i].word == word) {
      // A repeated word changes only its kind; the count and the length data stay as they are.
      slots_[i].kind = kind;
      return;
    }
    i = (i + 1) & mask;
  }
  slots_[i].used = true;
  slots_[i].hash = h;
  slots_[i].word = std::string(word);
  slots_[i].kind = kind;
  ++count_;
  maxLen_ = std::max(maxLen_, word.size());
  // A shift by 64 or more is undefined, so longer words leave no bit, and find skips the bit test
  // for them.
  lengths_ |= word.size() < 64 ? uint64_t{1} << word.size() : 0;
}

// On an empty table the length test rejects every word, the empty one included, before a mask is
// computed from zero slots. The result points into the slot array, so a later set that grows the
// table invalidates it.
const TokenKind* WordTable::find(std::string_view word) const {
  // Most identifiers are no word of the table; their length alone often says so.
  if (word.size() > maxLen_ || (word.size() < 64 && (lengths_ >> word.size() & 1) == 0)) return nullptr;
  uint64_t h = hashWord(word);
  size_t mask = slots_.size() - 1;
  size_t i = h & mask;
  while (slots_[i].used) {
    const Entry& e = slots_[i];
    if (e.hash == h && e.word.size() == word.size() && std::memcmp(e.word.data(), word.data(), word.size()) == 0) {
      return &e.kind;
    }
    i = (i + 1) & mask;
  }
  return nullptr;
}

// The current kind carries over from item to item: {TokenKeyword, "if else", TokenType, "int"}
// makes "if" and "else" keywords and "int" a type.
WordTable words(std::initializer_list<WordItem> items) {
  WordTable t;
  TokenKind kind = TokenText;
  for (const WordItem& item : items) {
    if (item.isKind) {
      kind = item.kind;
      continue;
    }
    std::string_view s = item.words;
    size_t i = 0;
    while (i < s.size()) {
      while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
      size_t j = i;
      while (j < s.size() && !(s[j] == ' ' || s[j] == '\t' || s[j] == '\n' || s[j] == '\r')) ++j;
      // Trailing white space leaves j == i; without the test it would enter an empty word.
      if (j > i) t.set(s.substr(i, j - i), kind);
      i = j;
    }
  }
  return t;
}

// ---- character classes ----

namespace {

inline bool isCodeSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f'; }
// pos must not exceed s.size(), or the unsigned subtraction wraps and the comparison reads out of
// bounds.
inline bool startsWithAt(std::string_view s, size_t pos, std::string_view prefix) {
  return s.size() - pos >= prefix.size() && std::memcmp(s.data() + pos, prefix.data(), prefix.size()) == 0;
}
inline size_t runeSize(std::string_view s, size_t pos) {
  if (static_cast<unsigned char>(s[pos]) < 0x80) return 1;
  return static_cast<size_t>(base::utf8::DecodeRune(s.substr(pos)).size);
}

}  // namespace

// From position 0, "$name+" gives 5 and "${a}" gives 4. For "$+" the result is just past the "$",
// which codeStep takes to mean that no variable is there.
size_t dollarEnd(std::string_view line, size_t pos) {
  size_t n = line.size();
  size_t i = pos + 1;
  if (i >= n) return n;
  unsigned char c = static_cast<unsigned char>(line[i]);
  if (c == '{') {
    size_t close = line.find('}', i + 1);
    return close == std::string_view::npos ? n : close + 1;
  }
  // strchr also finds the terminating zero of its list, so a zero byte in the line needs the extra
  // test. One digit is taken: "$12" ends after "$1".
  if (std::strchr("@*#?$!-0123456789", c) != nullptr && c != 0) return i + 1;
  while (i < n && isWordByte(static_cast<unsigned char>(line[i]))) ++i;
  return i;
}

// In "/a[/]b/" with from = 1, the slash at 3 lies inside the class and is passed over, and the
// result is 6. An unclosed class hides later slashes up to the end of the line.
size_t regexClose(std::string_view line, size_t from, size_t* failedFrom) {
  const size_t n = line.size();
  // A search from a later start passes the same bytes in step with the failed one (an escape
  // skips the byte after it in both), and differs only while the failed one was inside a
  // class: both are outside one again from the first "[" or "]", and the failed one found no
  // closer from there on.
  const bool known = *failedFrom <= from;
  bool inClass = false;
  size_t i = from;
  while (i < n) {
    char d = line[i];
    if (d == '\\') {
      // After a backslash that ends the line, i lands beyond n; the loop condition handles that,
      // and the search fails as usual.
      i += 2;
      continue;
    }
    if (d == '[' || d == ']') {
      if (known) return std::string_view::npos;
      inClass = d == '[';
    } else if (d == '/' && !inClass) {
      return i;
    }
    ++i;
  }
  *failedFrom = std::min(*failedFrom, from);
  return std::string_view::npos;
}

char32_t firstRune(std::string_view text) {
  if (text.empty()) return 0;
  return base::utf8::DecodeRune(text).rune;
}

bool identStart(std::string_view text, std::string_view identChars) {
  if (text.empty()) return false;
  unsigned char c = static_cast<unsigned char>(text[0]);
  if (c >= 0x80) return base::unicode::IsLetter(firstRune(text));
  if (isASCIILetter(c) || c == '_') return true;
  // Tested before identChars, so a language that lists "-" reads "a-b" as one identifier but does
  // not begin one at the "-" of "-b".
  if (c == '-' || c == '.') return false;
  return identChars.find(static_cast<char>(c)) != std::string_view::npos;
}

bool identPart(std::string_view text, std::string_view identChars) {
  if (text.empty()) return false;
  unsigned char c = static_cast<unsigned char>(text[0]);
  if (c >= 0x80) {
    char32_t r = firstRune(text);
    return base::unicode::IsLetter(r) || base::unicode::IsDigit(r) || base::unicode::IsMark(r);
  }
  return isWordByte(c) || identChars.find(static_cast<char>(c)) != std::string_view::npos;
}

// ---- preparation ----

void lexer::prepare() {
  // Block comment i is stored as mode i + 1 and string modes begin at 32, so a 32nd comment would
  // be mistaken for the first string.
  if (blockComments.size() > 31) base::Fatal("editor: a lexer has more than 31 block comments");
  for (const auto& [open, close] : blockComments) {
    // An empty delimiter would match at any position, and the tables built below read its first
    // byte.
    if (open.empty() || close.empty()) base::Fatal("editor: empty block comment delimiter");
  }
  for (const std::string& c : lineComments) {
    if (c.empty()) base::Fatal("editor: empty line comment opener");
  }
  // String i is stored as mode 32 + i, which has to fit in the 8 mode bits of the line state.
  if (32 + strings.size() > 255) base::Fatal("editor: a lexer has too many string definitions");

  isOperator_.fill(false);
  for (unsigned char c : operators) isOperator_[c] = true;
  identStartASCII_.fill(false);
  identPartASCII_.fill(false);
  // Entries from 0x80 up stay false; identStartAt and identEnd decode those characters instead of
  // using the tables.
  for (int c = 0; c < 0x80; ++c) {
    char ch = static_cast<char>(c);
    identStartASCII_[c] = identStart(std::string_view(&ch, 1), identChars);
    identPartASCII_[c] = identPart(std::string_view(&ch, 1), identChars);
  }

  codeSpecial_.fill(false);
  for (const auto& bc : blockComments) codeSpecial_[static_cast<unsigned char>(bc.first[0])] = true;
  for (const std::string& lc : lineComments) codeSpecial_[static_cast<unsigned char>(lc[0])] = true;

  prefixes_ = false;
  plainStrings_.clear();
  interpStrings_.clear();
  interpNumber_.assign(strings.size(), 0);
  stringSpecial_.assign(strings.size(), std::array<bool, 256>{});
  for (size_t i = 0; i < strings.size(); ++i) {
    const lexString& s = strings[i];
    if (s.open.empty() || s.close.empty()) base::Fatal("editor: empty string delimiter");
    if (!s.interpOpen.empty() && s.interpClose.empty()) base::Fatal("editor: interpolation without a closer");
    if (s.prefix.empty()) {
      // Only unprefixed openers are marked in codeSpecial_. A prefixed string is looked for after
      // its identifier has been read, so its opener must not trigger the tests of step 5.
      plainStrings_.push_back(i);
      codeSpecial_[static_cast<unsigned char>(s.open[0])] = true;
    } else {
      prefixes_ = true;
    }
    if (!s.interpOpen.empty()) {
      interpStrings_.push_back(i);
      // Taken after the push, so numbers begin at 1 and a level byte of 0 can mean that no
      // interpolation is open. The third interpolating definition gets 3 and is stored as 3 << 3 =
      // 24.
      interpNumber_[i] = static_cast<int>(interpStrings_.size());
    }
    // Marks the bytes at which stringStep stops to look closer. It passes over other bytes unseen,
    // so a new construct inside strings must have its first byte marked here too.
    std::array<bool, 256>& sp = stringSpecial_[i];
    if (s.escape != 0) sp[static_cast<unsigned char>(s.escape)] = true;
    sp[static_cast<unsigned char>(s.close[0])] = true;
    if (!s.interpOpen.empty()) sp[static_cast<unsigned char>(s.interpOpen[0])] = true;
    if (s.dollar) sp['$'] = true;
  }
  // A level keeps the definition's number in 5 bits. The number counts interpolating
  // definitions only, so that Python's 68 definitions (24 of them interpolating) fit.
  if (interpStrings_.size() > 31) base::Fatal("editor: a lexer has more than 31 interpolating strings");
  prepared_ = true;
}

// ---- Tokenize ----

struct lexer::lexOut {
  // Working state for one line. mode, depth and interp are unpacked from the line state and packed
  // again at the end; the remaining fields are not carried over, so each line starts with afterDot
  // false and regexOK true.
  std::string_view line;
  std::vector<Token>& tokens;
  int mode = 0;
  int depth = 0;
  uint32_t interp = 0;
  // Set by "." and kept across white space: the next identifier then skips the word table, so a
  // member named like a keyword is not drawn as one.
  bool afterDot = false;
  // Tells whether a "/" could begin a regular expression here. It is false after an operand, where
  // the slash divides, and true after keywords, operators, openers and separators.
  bool regexOK = true;
  size_t firstNonBlank = 0;
  size_t regexFailed = std::string_view::npos;  // see regexClose

  void add(size_t end, TokenKind k) { appendToken(tokens, static_cast<int64_t>(end), k); }
};

// Makes sure that the indices taken from the state stay inside blockComments, strings and
// interpStrings_, because the steps use them without further checks. The comment depth is not an
// index and is not tested.
bool lexer::validState(uint64_t state) const {
  if (state >> 40 != 0) return false;
  unsigned mode = state & 0xff;
  if (mode >= 1 && mode <= 31 && mode > blockComments.size()) return false;
  if (mode >= 32 && mode - 32 >= strings.size()) return false;
  uint32_t interp = static_cast<uint32_t>(state >> 16) & 0xffffff;
  bool ended = false;
  for (int k = 0; k < 3; ++k) {
    unsigned level = (interp >> (8 * k)) & 0xff;
    if (level == 0) {
      ended = true;
      continue;
    }
    if (ended) return false;  // levels are packed from the lowest byte up
    // The upper five bits hold the definition's number and the lower three the count of open
    // braces: 26 is definition 3 with two braces open.
    unsigned number = level >> 3;
    if (number == 0 || number > interpStrings_.size()) return false;
  }
  return true;
}

// Hands the line to the step for the current mode until it is used up; each step adds its tokens
// and returns the position after them. An empty line adds no token, so a block comment or
// multiline string passes through it unchanged.
uint64_t lexer::Tokenize(std::string_view line, uint64_t state, std::vector<Token>& tokens) const {
  if (!prepared_) base::Fatal("editor: lexer used before prepare");
  if (!validState(state)) state = 0;  // a state from another tokenizer: start afresh
  lexOut o{line, tokens};
  o.mode = static_cast<int>(state & 0xff);
  o.depth = static_cast<int>((state >> 8) & 0xff);
  o.interp = static_cast<uint32_t>(state >> 16) & 0xffffff;
  while (o.firstNonBlank < line.size() && (line[o.firstNonBlank] == ' ' || line[o.firstNonBlank] == '\t')) {
    ++o.firstNonBlank;
  }

  size_t p = 0;
  while (p < line.size()) {
    if (o.mode >= 32) {
      p = stringStep(o, p);
    } else if (o.mode >= 1) {
      p = commentStep(o, p);
    } else {
      p = codeStep(o, p);
    }
  }
  // An unclosed single-line string ends with its line, with any interpolations around it.
  if (o.mode >= 32 && !strings[static_cast<size_t>(o.mode - 32)].multiline) {
    o.mode = 0;
    o.interp = 0;
  }
  // The mask keeps the depth inside its own byte, away from the interpolation bits above it.
  return (static_cast<uint64_t>(o.depth & 0xff) << 8) | static_cast<uint64_t>(o.mode) |
         (static_cast<uint64_t>(o.interp) << 16);
}

// Lets an operator run end before a comment whose opener consists of operator characters. The
// table lookup rejects most positions without comparing strings.
bool lexer::startsComment(std::string_view line, size_t pos) const {
  if (!codeSpecial_[static_cast<unsigned char>(line[pos])]) return false;
  for (const std::string& lc : lineComments) {
    if (startsWithAt(line, pos, lc)) return true;
  }
  for (const auto& bc : blockComments) {
    if (startsWithAt(line, pos, bc.first)) return true;
  }
  return false;
}

bool lexer::identStartAt(std::string_view line, size_t pos) const {
  unsigned char c = static_cast<unsigned char>(line[pos]);
  if (c < 0x80) return identStartASCII_[c];
  return base::unicode::IsLetter(base::utf8::DecodeRune(line.substr(pos)).rune);
}

size_t lexer::identEnd(std::string_view line, size_t pos) const {
  size_t n = line.size();
  while (pos < n) {
    unsigned char c = static_cast<unsigned char>(line[pos]);
    if (c < 0x80) {
      if (!identPartASCII_[c]) break;
      ++pos;
      continue;
    }
    base::utf8::Decoded d = base::utf8::DecodeRune(line.substr(pos));
    if (!(base::unicode::IsLetter(d.rune) || base::unicode::IsDigit(d.rune) || base::unicode::IsMark(d.rune))) break;
    pos += static_cast<size_t>(d.size);
  }
  return pos;
}

// Definitions are tried in their configured order and the first match wins, so a longer opener
// such as three quotes must be listed before the single quote it begins with.
size_t lexer::stringStart(lexOut& o, size_t pos, std::string_view prefix) const {
  auto tryOne = [&](size_t i) -> size_t {
    const lexString& s = strings[i];
    if (s.prefix != prefix || !startsWithAt(o.line, pos, s.open)) return 0;
    size_t end = pos + s.open.size();
    // The prefix has had no token of its own yet, so this one takes it in together with the
    // opener.
    o.add(end, s.kind);
    o.mode = 32 + static_cast<int>(i);
    o.afterDot = false;
    return end;
  };
  if (prefix.empty()) {
    for (size_t i : plainStrings_) {
      if (size_t end = tryOne(i)) return end;
    }
    return 0;
  }
  for (size_t i = 0; i < strings.size(); ++i) {
    if (size_t end = tryOne(i)) return end;
  }
  return 0;
}

// Tries the numbered rules in order; the first that applies adds a token, sets the mode or flags
// for what follows and returns the position after it. The order matters: words come after prefixed
// strings, and operators after comments and regular expressions.
size_t lexer::codeStep(lexOut& o, size_t p) const {
  std::string_view line = o.line;
  size_t n = line.size();
  unsigned char c = static_cast<unsigned char>(line[p]);

  // 1. White space.
  if (isCodeSpace(c)) {
    size_t i = p + 1;
    while (i < n && isCodeSpace(static_cast<unsigned char>(line[i]))) ++i;
    // Leaves afterDot and regexOK alone, so "a. b" still treats b as a member.
    o.add(i, TokenText);
    return i;
  }

  // 2. Inside an interpolated expression: braces are counted so that only the brace that
  // matches the opener goes back into the string.
  if (o.interp != 0) {
    unsigned level = o.interp & 0xff;
    size_t si = interpStrings_[(level >> 3) - 1];
    const lexString& s = strings[si];
    unsigned count = level & 7;
    bool braceCloser = s.interpClose == "}";
    if (c == '{' && braceCloser) {
      // The count stops at 7, because one more would carry into the bits that hold the
      // definition's number.
      if (count < 7) o.interp = (o.interp & ~0xffu) | (level + 1);
      o.add(p + 1, TokenPunctuation);
      o.afterDot = false;
      o.regexOK = true;
      return p + 1;
    }
    // With braces still open, a "}" belongs to the expression. In "${ {a} }" the inner "{" raises
    // the count to 1, the first "}" lowers it to 0 and the second one returns to the string.
    if (!(count > 0 && braceCloser) && startsWithAt(line, p, s.interpClose)) {
      // Dropping the lowest byte makes the next outer interpolation the innermost one again, ready
      // for when this string closes.
      o.interp >>= 8;
      o.mode = 32 + static_cast<int>(si);
      o.add(p + s.interpClose.size(), TokenEscape);
      return p + s.interpClose.size();
    }
    if (c == '}' && count > 0) {
      o.interp = (o.interp & ~0xffu) | (level - 1);
      o.add(p + 1, TokenPunctuation);
      o.afterDot = false;
      o.regexOK = false;
      return p + 1;
    }
  }

  if (codeSpecial_[c]) {
    // 3. Block comment opener.
    for (size_t i = 0; i < blockComments.size(); ++i) {
      const std::string& open = blockComments[i].first;
      // Block openers are tested before line comments, so where "--" and "--[[" are both
      // configured, "--[[" opens a block instead of taking the rest of the line.
      if (startsWithAt(line, p, open)) {
        o.mode = static_cast<int>(i) + 1;
        o.depth = 0;
        o.add(p + open.size(), TokenComment);
        return p + open.size();
      }
    }
    // 4. Line comment.
    for (const std::string& lc : lineComments) {
      if (startsWithAt(line, p, lc)) {
        o.add(n, TokenComment);
        return n;
      }
    }
    // 5. String without a prefix.
    if (size_t end = stringStart(o, p, {})) return end;
  }

  // 6. Preprocessor directive.
  if (directives && c == '#' && p == o.firstNonBlank) {
    size_t i = p + 1;
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    while (i < n && isWordByte(static_cast<unsigned char>(line[i]))) ++i;
    o.add(i, TokenMeta);
    return i;
  }

  // 7. Decorator or attribute.
  if (decorator != 0 && c == static_cast<unsigned char>(decorator) && p + 1 < n && identStartAt(line, p + 1)) {
    size_t i = p + 1;
    for (;;) {
      size_t e = identEnd(line, i);
      if (e < n && line[e] == '.') {
        i = e + 1;
        continue;
      }
      i = e;
      break;
    }
    o.add(i, TokenMeta);
    return i;
  }

  // 8. Variable.
  if (variables && c == '$' && p + 1 < n) {
    size_t e = dollarEnd(line, p);
    // A result of p + 1 means that nothing usable follows the "$", and the later rules get to
    // classify it.
    if (e > p + 1) {
      o.add(e, TokenIdentifier);
      o.afterDot = false;
      o.regexOK = false;
      return e;
    }
  }

  // 9. Number.
  if (isDigit(c) || (c == '.' && !o.afterDot && p + 1 < n && isDigit(static_cast<unsigned char>(line[p + 1])))) {
    bool hex = c == '0' && p + 1 < n && (line[p + 1] == 'x' || line[p + 1] == 'X');
    size_t i = p + 1;
    while (i < n) {
      unsigned char d = static_cast<unsigned char>(line[i]);
      if (isWordByte(d)) {
        ++i;
      } else if (d == '.' && i + 1 < n && isDigit(static_cast<unsigned char>(line[i + 1]))) {
        ++i;
      } else if (d == '+' || d == '-') {
        unsigned char prev = static_cast<unsigned char>(line[i - 1]);
        // A sign belongs to the number only after its exponent letter. "1e-5" and "0x1p-3" are
        // single numbers, but "0x1e+2" splits before the "+" because e is a hexadecimal digit.
        bool exponent = hex ? (prev == 'p' || prev == 'P') : (prev == 'e' || prev == 'E');
        if (!exponent) break;
        ++i;
      } else {
        break;
      }
    }
    o.add(i, TokenNumber);
    o.afterDot = false;
    o.regexOK = false;
    return i;
  }

  // 10. Identifier: a prefixed string, a word of the table, or classified by what follows.
  if (identStartAt(line, p)) {
    size_t e = identEnd(line, p);
    std::string_view ident = line.substr(p, e - p);
    // The whole identifier must equal the prefix and the opener must follow directly: with the
    // prefix "f", the text if"x" does not start a prefixed string.
    if (e < n && prefixes_) {
      if (size_t end = stringStart(o, e, ident)) return end;
    }
    const TokenKind* found = nullptr;
    if (!o.afterDot && ident.size() <= wordTable.maxLength()) {
      if (foldCase) {
        bool ascii = std::all_of(ident.begin(), ident.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
        // ASCII words of up to 64 bytes are folded in a stack buffer, which avoids building a
        // string for common identifiers. Either way the lookup is in lower case, so the table's
        // words must be lower case when foldCase is on.
        if (ascii && ident.size() <= 64) {
          char buf[64];
          size_t len = ident.size();
          for (size_t k = 0; k < len; ++k) {
            unsigned char ch = static_cast<unsigned char>(ident[k]);
            buf[k] = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
          }
          found = wordTable.find(std::string_view(buf, len));
        } else {
          found = wordTable.find(base::unicode::ToLower(ident));
        }
      } else {
        found = wordTable.find(ident);
      }
    }
    TokenKind kind;
    if (found != nullptr) {
      kind = *found;
    } else {
      size_t j = e;
      while (j < n && (line[j] == ' ' || line[j] == '\t')) ++j;
      char c2 = j < n ? line[j] : 0;
      char c3 = j + 1 < n ? line[j + 1] : 0;
      // The order decides between rules that overlap. With the switches on, "x.Foo(" is a
      // function, "x.Foo" a property and a bare "Foo" a type; "a::b" does not make a key of a
      // because of the second colon.
      if (keys && c2 == ':' && c3 != ':') {
        kind = TokenProperty;
      } else if (calls && (c2 == '(' || (c2 == '!' && c3 == '('))) {
        kind = TokenFunction;
      } else if (o.afterDot) {
        kind = TokenProperty;
      } else if (capitalTypes && base::unicode::IsUpper(firstRune(ident))) {
        kind = TokenType;
      } else {
        kind = TokenIdentifier;
      }
    }
    o.add(e, kind);
    o.afterDot = false;
    o.regexOK = kind == TokenKeyword;
    return e;
  }

  // 11. Regular expression literal.
  if (regexps && c == '/' && o.regexOK && p + 1 < n && line[p + 1] != '/' && line[p + 1] != '*') {
    // Without a closer on this line the slash falls through to the rules below, usually as an
    // operator. regexFailed lives in lexOut, so later slashes of the same line profit from the
    // failed search.
    size_t i = regexClose(line, p + 1, &o.regexFailed);
    if (i != std::string_view::npos) {
      ++i;
      while (i < n && line[i] >= 'a' && line[i] <= 'z') ++i;
      o.add(i, TokenRegexp);
      o.regexOK = false;
      return i;
    }
  }

  // 12. Brackets and separators.
  switch (c) {
    case '(': case '[': case '{': case ',': case ';':
      o.add(p + 1, TokenPunctuation);
      o.afterDot = false;
      o.regexOK = true;
      return p + 1;
    case ')': case ']': case '}':
      o.add(p + 1, TokenPunctuation);
      o.afterDot = false;
      o.regexOK = false;
      return p + 1;
    case '.':  // 13. Member access.
      o.add(p + 1, TokenPunctuation);
      o.afterDot = true;
      o.regexOK = false;
      return p + 1;
    default:
      break;
  }

  // 14. Operator run, stopping where a comment begins.
  if (isOperator_[c]) {
    size_t i = p + 1;
    while (i < n && isOperator_[static_cast<unsigned char>(line[i])] && !startsComment(line, i)) ++i;
    o.add(i, TokenOperator);
    o.afterDot = false;
    o.regexOK = true;
    return i;
  }

  // 15. Any other character.
  size_t e = p + runeSize(line, p);
  o.add(e, TokenText);
  o.afterDot = false;
  return e;
}

// Reads string text from p until the closer, an embedded expression or the end of the line.
// Escapes and variables get tokens of their own, and the text before them is added first.
size_t lexer::stringStep(lexOut& o, size_t p) const {
  std::string_view line = o.line;
  size_t n = line.size();
  size_t si = static_cast<size_t>(o.mode - 32);
  const lexString& s = strings[si];
  const std::array<bool, 256>& special = stringSpecial_[si];
  size_t i = p;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (!special[c]) {
      ++i;
      continue;
    }
    // The escape is tested before the closer, so an escaped quote does not end the string. An
    // escape character at the end of the line forms a token by itself.
    if (s.escape != 0 && c == static_cast<unsigned char>(s.escape)) {
      o.add(i, s.kind);
      size_t j = i + 1;
      if (j < n) j += runeSize(line, j);
      o.add(j, TokenEscape);
      i = j;
      continue;
    }
    if (startsWithAt(line, i, s.close)) {
      size_t end = i + s.close.size();
      o.add(end, s.kind);
      // interp stays untouched, so a string nested in an embedded expression returns to the code
      // of that expression.
      o.mode = 0;
      o.regexOK = false;
      return end;
    }
    if (!s.interpOpen.empty() && startsWithAt(line, i, s.interpOpen)) {
      o.add(i, s.kind);
      size_t j = i + s.interpOpen.size();
      o.add(j, TokenEscape);
      // A value below 2^16 means that the third level byte is free. Pushing definition 2 onto 0x08
      // gives 0x0810: the new level sits lowest, with a brace count of 0.
      if (o.interp < (1u << 16)) {
        o.interp = (o.interp << 8) | (static_cast<uint32_t>(interpNumber_[si]) << 3);
        o.mode = 0;
        o.regexOK = true;
        return j;
      }
      i = j;  // three levels open already: the opener stays part of the string
      continue;
    }
    if (s.dollar && c == '$' && i + 1 < n) {
      unsigned char d = static_cast<unsigned char>(line[i + 1]);
      if (isWordByte(d) || d == '{') {
        o.add(i, s.kind);
        size_t e = dollarEnd(line, i);
        o.add(e, TokenIdentifier);
        i = e;
        continue;
      }
    }
    ++i;
  }
  o.add(n, s.kind);
  return n;
}

size_t lexer::commentStep(lexOut& o, size_t p) const {
  std::string_view line = o.line;
  size_t n = line.size();
  const auto& [open, close] = blockComments[static_cast<size_t>(o.mode - 1)];
  unsigned char o0 = static_cast<unsigned char>(open[0]);
  unsigned char c0 = static_cast<unsigned char>(close[0]);
  size_t i = p;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c != c0 && !(nestComments && c == o0)) {
      ++i;
      continue;
    }
    if (nestComments && startsWithAt(line, i, open)) {
      ++o.depth;
      i += open.size();
      continue;
    }
    if (startsWithAt(line, i, close)) {
      i += close.size();
      if (o.depth == 0) {
        o.mode = 0;
        break;
      }
      --o.depth;
      continue;
    }
    ++i;
  }
  o.add(i, TokenComment);
  return i;
}

}  // namespace kivo::editor
