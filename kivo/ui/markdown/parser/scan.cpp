// Block, tag, table and character-reference scanners. All of them are linear in the bytes they
// read; the raw-HTML scanner remembers failed terminator searches so that a paragraph full of
// unterminated comments is searched once, not once per comment.
#include "kivo/ui/markdown/parser/scan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <string_view>

#include "base/utf8.h"

namespace kivo::parser {
namespace {

// Recognises pieces of Markdown and HTML at a given byte position in a view. The scanners for
// headings, fences, tags and entities return the number of bytes matched, with 0 for no match, so
// that a caller can advance by the result; the HTML block scanners return a condition number that
// htmlBlockEnds later takes to find the end. The byte and entity tables are built at compile time.
// Character references go through scanEntity, both when text is decoded and when an offset in
// decoded text is mapped back to its source. Positions passed in must not lie beyond the end of
// the view, because several length checks subtract them without a sign.
constexpr std::array<bool, 256> makeTable(const char* chars) {
  std::array<bool, 256> t{};
  for (const char* p = chars; *p; ++p) t[static_cast<unsigned char>(*p)] = true;
  return t;
}

// Bytes from 128 up stay false, as do "&" and the apostrophe, while "%" is marked.
constexpr std::array<bool, 256> makeSafeHref() {
  std::array<bool, 256> t = makeTable("-_.+!*(),%#@?=;:/,+$~");
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  return t;
}

constexpr std::array<bool, 256> kSafeHref = makeSafeHref();
constexpr std::array<bool, 256> kTrigger = makeTable("\n\\`*_[]!<&~$:w");

// Names and values as views, so that their lengths are known without a strlen at each
// comparison of the search.
struct entityEntry {
  std::string_view name;
  std::string_view value;
};
constexpr entityEntry kEntities[] = {
#include "kivo/ui/markdown/parser/entity_table.inc"
};
constexpr size_t kEntityCount = std::size(kEntities);

// The names are sorted bytewise: the range of those that begin with each letter, so that the
// search looks among a few dozen names instead of all of them.
struct entityRange {
  // A half-open range of indexes into kEntities. Both ends are 0 for a byte with which no name
  // begins, so a search there finds nothing.
  uint16_t first = 0, last = 0;
};
constexpr std::array<entityRange, 128> kEntityRanges = [] {
  std::array<entityRange, 128> t{};
  for (size_t k = 0; k < kEntityCount; ++k) {
    const unsigned char c = static_cast<unsigned char>(kEntities[k].name[0]);
    // Once a letter has been seen its last is at least 1, so 0 means this is the letter's first
    // name. The sorted order makes the names of one letter adjacent, which is what allows two
    // numbers to describe them.
    if (t[c].last == 0) t[c].first = static_cast<uint16_t>(k);
    t[c].last = static_cast<uint16_t>(k + 1);
  }
  return t;
}();

// The first eight bytes of a name as one number, the first byte highest and missing bytes 0:
// names (letters and digits, no zero byte) in bytewise order have keys in the same order, so
// that the search compares numbers and only names with the key are compared as strings.
constexpr uint64_t entityKey(std::string_view name) {
  uint64_t k = 0;
  // For example "lt" gives 0x6C74000000000000. Names that agree in their first eight bytes get the
  // same key, which scanEntity has to allow for.
  for (size_t j = 0; j < 8; ++j) k = k << 8 | (j < name.size() ? static_cast<unsigned char>(name[j]) : 0U);
  return k;
}
// Runs parallel to kEntities: index k means the same entity in both.
constexpr std::array<uint64_t, kEntityCount> kEntityKeys = [] {
  std::array<uint64_t, kEntityCount> t{};
  for (size_t k = 0; k < kEntityCount; ++k) t[k] = entityKey(kEntities[k].name);
  return t;
}();

// Entries must be in lower case, since callers fold the name before they compare. The longest have
// ten letters, and scanHTMLBlockStart refuses anything longer, so a longer entry would also need a
// larger limit and buffer there.
const char* const kBlockTags[] = {
    "address", "article", "aside",    "base",     "basefont", "blockquote", "body",     "caption",
    "center",  "col",     "colgroup", "dd",       "details",  "dialog",     "dir",      "div",
    "dl",      "dt",      "fieldset", "figcaption", "figure", "footer",     "form",     "frame",
    "frameset", "h1",     "h2",       "h3",       "h4",       "h5",         "h6",       "head",
    "header",  "hr",      "html",     "iframe",   "legend",   "li",         "link",     "main",
    "menu",    "menuitem", "nav",     "noframes", "ol",       "optgroup",   "option",   "p",
    "param",   "search",  "section",  "summary",  "table",    "tbody",      "td",       "tfoot",
    "th",      "thead",   "title",    "tr",       "track",    "ul"};

// Changes ASCII capitals only; the bytes of multi-byte characters pass through unchanged.
unsigned char lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c | 0x20 : c; }

// Whether s at pos begins with the ASCII word w, compared without regard to case.
bool hasPrefixFold(std::string_view s, size_t pos, std::string_view w) {
  // The subtraction is unsigned, so pos may equal the size but not exceed it. Only s is folded; w
  // has to be in lower case already.
  if (s.size() - pos < w.size()) return false;
  for (size_t i = 0; i < w.size(); ++i) {
    if (lower(static_cast<unsigned char>(s[pos + i])) != static_cast<unsigned char>(w[i])) return false;
  }
  return true;
}

// The needle must be lower case and not empty. Its first byte is compared here so that
// hasPrefixFold runs only where a match can begin.
bool containsFold(std::string_view s, std::string_view needle) {
  if (needle.size() > s.size()) return false;
  for (size_t i = 0; i + needle.size() <= s.size(); ++i) {
    if (lower(static_cast<unsigned char>(s[i])) == static_cast<unsigned char>(needle[0]) &&
        hasPrefixFold(s, i, needle)) {
      return true;
    }
  }
  return false;
}

// Also true when i is already at the end, so a marker that fills its line counts as followed by
// blanks.
bool restBlank(std::string_view line, size_t i) {
  for (; i < line.size(); ++i) {
    if (!isSpaceTab(static_cast<unsigned char>(line[i]))) return false;
  }
  return true;
}

// Gives -1 for a byte that is no hexadecimal digit; capitals are folded first, so "B" and "b" both
// give 11.
int hexValue(unsigned char c) {
  if (isDigit(c)) return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

const std::array<bool, 256> kSafeHrefByte = kSafeHref;
const std::array<bool, 256> kInlineTrigger = kTrigger;

bool isHTMLBlockTag(std::string_view name) {
  for (const char* t : kBlockTags) {
    if (name == t) return true;
  }
  return false;
}

// ---- block starts ----

int scanATXStart(std::string_view line, size_t pos) {
  size_t i = pos;
  while (i < line.size() && line[i] == '#') ++i;
  size_t n = i - pos;
  // Seven or more marks are ordinary text, not a heading of level six with a mark left over.
  if (n < 1 || n > 6) return 0;
  unsigned char c = at(line, i);
  if (!(isLineEnd(c) || isSpaceTab(c))) return 0;
  while (i < line.size() && isSpaceTab(static_cast<unsigned char>(line[i]))) ++i;
  // The blanks after the marks are part of the result, so "## b" gives 3 and the caller lands on
  // the "b".
  return static_cast<int>(i - pos);
}

// Reads line[pos] unchecked and accepts whatever byte stands there, so the caller must already
// have seen a backtick or a tilde.
int scanOpenFence(std::string_view line, size_t pos) {
  char c = line[pos];
  size_t i = pos;
  while (i < line.size() && line[i] == c) ++i;
  size_t n = i - pos;
  if (n < 3) return 0;
  // A backtick later in the line means a code span such as "```a```", not a fence. Tildes have no
  // such rule.
  if (c == '`' && line.find('`', i) != std::string_view::npos) return 0;
  return static_cast<int>(n);
}

// Returns the length of the run without knowing the opener; the caller has to compare the
// character and the length. "~~~~" gives 4, enough to close a fence of three.
int scanCloseFence(std::string_view line, size_t pos) {
  if (pos >= line.size()) return 0;
  char c = line[pos];
  if (c != '`' && c != '~') return 0;
  size_t i = pos;
  while (i < line.size() && line[i] == c) ++i;
  size_t n = i - pos;
  if (n < 3 || !restBlank(line, i)) return 0;
  return static_cast<int>(n);
}

int scanSetextUnderline(std::string_view line, size_t pos) {
  if (pos >= line.size()) return 0;
  char c = line[pos];
  if (c != '=' && c != '-') return 0;
  size_t i = pos;
  while (i < line.size() && line[i] == c) ++i;
  if (!restBlank(line, i)) return 0;
  // The result is the heading level, and a single character is enough. Blanks may follow but not
  // separate the marks, so "- -" is no underline.
  return c == '=' ? 1 : 2;
}

int scanFootnoteDef(std::string_view line, size_t pos) {
  if (line.size() - pos < 2 || line[pos] != '[' || line[pos + 1] != '^') return 0;
  size_t i = pos + 2;
  size_t labelStart = i;
  while (i < line.size() && line[i] != ']') {
    unsigned char c = static_cast<unsigned char>(line[i]);
    // A label holds no blanks, line ends or zero bytes; at the first one the text is no
    // definition.
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0) return 0;
    ++i;
  }
  // Refuses an empty label as well as one whose closing bracket is missing.
  if (i == labelStart || i >= line.size()) return 0;
  ++i;  // "]"
  if (i >= line.size() || line[i] != ':') return 0;
  ++i;
  while (i < line.size() && isSpaceTab(static_cast<unsigned char>(line[i]))) ++i;
  // For "[^1]: one" the result is 6: five bytes up to the colon and one blank.
  return static_cast<int>(i - pos);
}

// ---- HTML blocks ----

int scanHTMLBlockStart(std::string_view line, size_t pos) {
  if (line.size() - pos < 2 || line[pos] != '<') return 0;
  for (std::string_view w : {"<script", "<pre", "<style", "<textarea"}) {
    if (hasPrefixFold(line, pos, w)) {
      unsigned char c = at(line, pos + w.size());
      // The byte after the name must end it, otherwise "<prefix" would pass for "<pre".
      if (isLineEnd(c) || isSpaceTab(c) || c == '>') return 1;
    }
  }
  if (line.substr(pos).starts_with("<!--")) return 2;
  if (line[pos + 1] == '?') return 3;
  if (line.substr(pos).starts_with("<![CDATA[")) return 5;
  if (line[pos + 1] == '!' && isLetter(at(line, pos + 2))) return 4;
  size_t i = pos + 1;
  // An optional slash is skipped, so a closing tag such as "</div>" starts a block too.
  if (line[i] == '/') ++i;
  size_t nameStart = i;
  while (i < line.size() && isAlnumASCII(static_cast<unsigned char>(line[i]))) ++i;
  size_t n = i - nameStart;
  // Keeps the copy below within its buffer. The buffer gets no terminating zero, since the view
  // made from it carries the length.
  if (n == 0 || n > 10) return 0;
  char name[11];
  for (size_t k = 0; k < n; ++k) name[k] = static_cast<char>(lower(static_cast<unsigned char>(line[nameStart + k])));
  if (!isHTMLBlockTag(std::string_view(name, n))) return 0;
  unsigned char c = at(line, i);
  if (isLineEnd(c) || isSpaceTab(c) || c == '>') return 6;
  if (c == '/' && at(line, i + 1) == '>') return 6;
  return 0;
}

int scanHTMLBlockStart7(std::string_view line, size_t pos) {
  if (line.size() - pos < 2 || line[pos] != '<') return 0;
  int n = 0;
  if (line[pos + 1] == '/') {
    n = scanClosingTag(line, pos);
  } else {
    n = scanOpenTag(line, pos);
    if (n > 0) {
      int nl = scanTagName(line, pos + 1);
      std::string name;
      for (int k = 0; k < nl; ++k) name += static_cast<char>(lower(static_cast<unsigned char>(line[pos + 1 + static_cast<size_t>(k)])));
      // These names belong to condition 1, which has its own end markers. The check covers opening
      // tags only, so a closing "</pre>" alone on its line still starts a block of condition 7.
      if (name == "pre" || name == "style" || name == "script" || name == "textarea") return 0;
    }
  }
  // The tag must stand alone: with other text behind it the line is left to the paragraph.
  if (n == 0 || !restBlank(line, pos + static_cast<size_t>(n))) return 0;
  return 7;
}

bool htmlBlockEnds(int condition, std::string_view text) {
  switch (condition) {
    case 1:
      // One of the four closing tags is enough, even if it does not match the tag that opened the
      // block.
      return containsFold(text, "</script>") || containsFold(text, "</pre>") ||
             containsFold(text, "</style>") || containsFold(text, "</textarea>");
    case 2:
      return text.find("-->") != std::string_view::npos;
    case 3:
      return text.find("?>") != std::string_view::npos;
    case 4:
      return text.find('>') != std::string_view::npos;
    case 5:
      return text.find("]]>") != std::string_view::npos;
    default:
      // Conditions 6 and 7 have no end marker in their text, so their blocks must be ended by
      // other means.
      return false;
  }
}

// ---- tags ----

int scanTagName(std::string_view s, size_t pos) {
  // A name starts with a letter; digits and hyphens may follow.
  if (pos >= s.size() || !isLetter(static_cast<unsigned char>(s[pos]))) return 0;
  size_t i = pos + 1;
  while (i < s.size() && (isAlnumASCII(static_cast<unsigned char>(s[i])) || s[i] == '-')) ++i;
  return static_cast<int>(i - pos);
}

// Walks over the name and then one attribute per round of the loop. For "<b c='d'>" the name ends
// at 2, the attribute covers 3 to 7, and the ">" at 8 gives 9.
int scanOpenTag(std::string_view s, size_t pos) {
  size_t n = s.size();
  if (pos >= n || s[pos] != '<') return 0;
  size_t i = pos + 1;
  int nl = scanTagName(s, i);
  if (nl == 0) return 0;
  i += static_cast<size_t>(nl);
  for (;;) {
    size_t ws = i;
    while (i < n && isTagSpace(static_cast<unsigned char>(s[i]))) ++i;
    bool hadSpace = i > ws;
    if (i < n && s[i] == '>') return static_cast<int>(i + 1 - pos);
    if (i + 1 < n && s[i] == '/' && s[i + 1] == '>') return static_cast<int>(i + 2 - pos);
    // An attribute needs white space in front of it, so <a b="c"d> is refused. The two ways to end
    // the tag are tested before this, since they need none.
    if (!hadSpace || i >= n) return 0;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (!(isLetter(c) || c == '_' || c == ':')) return 0;
    ++i;
    while (i < n) {
      c = static_cast<unsigned char>(s[i]);
      if (!(isAlnumASCII(c) || c == '_' || c == '.' || c == ':' || c == '-')) break;
      ++i;
    }
    // Remembers the end of the attribute's name. If no "=" follows, the scan returns here, so that
    // the next round counts the white space as a separator; otherwise the "c" in "<a b c>" would
    // seem to lack one.
    size_t save = i;
    while (i < n && isTagSpace(static_cast<unsigned char>(s[i]))) ++i;
    if (i < n && s[i] == '=') {
      ++i;
      while (i < n && isTagSpace(static_cast<unsigned char>(s[i]))) ++i;
      if (i >= n) return 0;
      c = static_cast<unsigned char>(s[i]);
      if (c == '"' || c == '\'') {
        // A quoted value runs to the same quote character and may contain ">" and line ends.
        size_t q = s.find(static_cast<char>(c), i + 1);
        if (q == std::string_view::npos) return 0;
        i = q + 1;
      } else {
        size_t v = i;
        while (i < n) {
          c = static_cast<unsigned char>(s[i]);
          if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '=' ||
              c == '<' || c == '>' || c == '`') {
            break;
          }
          ++i;
        }
        // An unquoted value needs at least one byte, so "<a b=>" is no tag.
        if (i == v) return 0;
      }
    } else {
      i = save;
    }
  }
}

int scanClosingTag(std::string_view s, size_t pos) {
  if (s.size() - pos < 2 || s[pos] != '<' || s[pos + 1] != '/') return 0;
  size_t i = pos + 2;
  int nl = scanTagName(s, i);
  if (nl == 0) return 0;
  i += static_cast<size_t>(nl);
  while (i < s.size() && isTagSpace(static_cast<unsigned char>(s[i]))) ++i;
  // A closing tag takes white space after its name but no attributes.
  if (i >= s.size() || s[i] != '>') return 0;
  return static_cast<int>(i + 1 - pos);
}

namespace {

int64_t scanUntil(std::string_view s, size_t pos, size_t prefix, std::string_view term, int64_t& memo) {
  size_t start = pos + prefix;
  // A search from memo onward has already failed, so one that starts there or later must fail too.
  // A negative memo means no failure yet. The value holds for a single text and must not be
  // carried over to another.
  if (memo >= 0 && static_cast<int64_t>(start) >= memo) return 0;
  size_t f = start <= s.size() ? s.find(term, start) : std::string_view::npos;
  if (f == std::string_view::npos) {
    memo = static_cast<int64_t>(start);
    return 0;
  }
  // For "<!-- a -->" the prefix is 4, the terminator lies 3 bytes further and is 3 long, which
  // gives 10.
  return static_cast<int64_t>(prefix + (f - start) + term.size());
}

}  // namespace

int64_t scanHTMLTag(std::string_view s, size_t pos, htmlMemo& memo) {
  if (s.size() - pos < 2) return 0;
  char c = s[pos + 1];
  if (c == '/') return scanClosingTag(s, pos);
  // Each terminator has a memo of its own, because the absence of one says nothing about the
  // others.
  if (c == '?') return scanUntil(s, pos, 2, "?>", memo.pi);
  std::string_view rest = s.substr(pos);
  if (rest.starts_with("<!--")) {
    // These two short forms are complete comments. The general search starts after the fourth byte
    // and would miss their end, since it overlaps the opening dashes.
    if (rest.starts_with("<!-->")) return 5;
    if (rest.starts_with("<!--->")) return 6;
    return scanUntil(s, pos, 4, "-->", memo.comment);
  }
  if (rest.starts_with("<![CDATA[")) return scanUntil(s, pos, 9, "]]>", memo.cdata);
  if (c != '!') return scanOpenTag(s, pos);
  // The prefix of 3 covers "<!" and the letter just checked.
  if (isLetter(at(s, pos + 2))) return scanUntil(s, pos, 3, ">", memo.decl);
  return 0;
}

// ---- tables ----

bool scanDelimiterRow(std::string_view t, std::vector<Align>* aligns) {
  aligns->clear();
  while (!t.empty() && isSpaceTab(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  if (t.empty()) return false;
  if (t.front() == '|') t.remove_prefix(1);
  // The outer pipes are optional and at most one is removed at either end. The test for emptiness
  // matters for a lone "|", which the line before has used up.
  if (!t.empty() && t.back() == '|') t.remove_suffix(1);
  size_t i = 0;
  for (;;) {
    size_t bar = t.find('|', i);
    std::string_view piece = t.substr(i, bar == std::string_view::npos ? std::string_view::npos : bar - i);
    while (!piece.empty() && isSpaceTab(static_cast<unsigned char>(piece.front()))) piece.remove_prefix(1);
    while (!piece.empty() && isSpaceTab(static_cast<unsigned char>(piece.back()))) piece.remove_suffix(1);
    bool left = false, right = false;
    if (!piece.empty() && piece.front() == ':') {
      left = true;
      piece.remove_prefix(1);
    }
    if (!piece.empty() && piece.back() == ':') {
      right = true;
      piece.remove_suffix(1);
    }
    // What remains after the colons must be one or more hyphens. The piece ":-:" leaves "-" and is
    // centred; ":" alone leaves nothing and is refused.
    if (piece.empty() || piece.find_first_not_of('-') != std::string_view::npos) {
      // Drops the columns collected so far, so that a refused row leaves no partial result.
      aligns->clear();
      return false;
    }
    aligns->push_back(left && right ? AlignCenter : left ? AlignLeft : right ? AlignRight : AlignNone);
    if (bar == std::string_view::npos) break;
    i = bar + 1;
  }
  return !aligns->empty();
}

void splitRow(std::string_view t, std::vector<cellRange>* cells) {
  cells->clear();
  size_t i = 0;
  if (!t.empty() && t[0] == '|') {
    // Passing the blanks here means that a row of "|" and blanks yields no cell.
    i = 1;
    while (i < t.size() && isSpaceTab(static_cast<unsigned char>(t[i]))) ++i;
  }
  splitCells(t, i, cells);
}

// Appends to cells without clearing them; the ranges are offsets into the whole of t, not into the
// part after i. For "| a | b |", entered at 2, the result is [2,3) and [6,7).
void splitCells(std::string_view t, size_t i, std::vector<cellRange>* cells) {
  const size_t n = t.size();
  while (i < n) {
    size_t start = i;
    while (i < n && t[i] != '|') {
      // Steps over an escaped pair, so that the pipe in "a\|b" does not end the cell.
      if (t[i] == '\\' && i + 1 < n && isEscapable(static_cast<unsigned char>(t[i + 1]))) {
        i += 2;
      } else {
        ++i;
      }
    }
    size_t end = i;
    size_t a = start, b = end;
    while (a < b && isSpaceTab(static_cast<unsigned char>(t[a]))) ++a;
    while (b > a && isSpaceTab(static_cast<unsigned char>(t[b - 1]))) --b;
    // A blank cell becomes an empty range at its closing pipe instead of disappearing, which keeps
    // the later cells in their columns.
    if (a == b) a = b = end;
    cells->emplace_back(static_cast<int32_t>(a), static_cast<int32_t>(b));
    if (i < n) {
      // The pipe and the blanks after it are consumed together, so a closing pipe at the end of a
      // row does not produce one more cell.
      ++i;
      while (i < n && isSpaceTab(static_cast<unsigned char>(t[i]))) ++i;
    }
  }
}

bool rowHasCells(std::string_view t) {
  // splitRow yields a cell unless the text is empty or only a leading "|" and blanks.
  size_t i = 0;
  // Must skip the same bytes as splitRow does, or the two would disagree about which rows have
  // cells.
  if (!t.empty() && t[0] == '|') {
    i = 1;
    while (i < t.size() && isSpaceTab(static_cast<unsigned char>(t[i]))) ++i;
  }
  return i < t.size();
}

// ---- text decoding ----

bool needsUnescape(std::string_view s) {
  // A quick test: a true result means that decoding may change the text, not that it will.
  for (char c : s) {
    if (c == '\\' || c == '&') return true;
  }
  return false;
}

std::string unescapeString(std::string_view s) {
  std::string out;
  unescapeInto(s, &out);
  return out;
}

// Replaces the content of the target. The source must not be a view into that same string, which
// is cleared before the source is read.
void unescapeInto(std::string_view s, std::string* outp) {
  std::string& out = *outp;
  if (!needsUnescape(s)) {
    out.assign(s);
    return;
  }
  out.clear();
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    // Only an escapable byte loses its backslash: "\*" becomes "*" while "\q" stays as it is.
    if (c == '\\' && i + 1 < s.size() && isEscapable(static_cast<unsigned char>(s[i + 1]))) {
      out += s[i + 1];
      i += 2;
    } else if (c == '&') {
      int n = scanEntity(s, i, &out);
      if (n > 0) {
        i += static_cast<size_t>(n);
      } else {
        // An ampersand that starts no known reference is copied, and the scan goes on with the
        // next byte, so "&nope;" comes out unchanged.
        out += c;
        ++i;
      }
    } else {
      out += c;
      ++i;
    }
  }
}

// Appends the decoded text to out, which may be null when only the length is wanted; on a result
// of 0 nothing has been appended.
int scanEntity(std::string_view s, size_t pos, std::string* out) {
  size_t n = s.size();
  if (pos + 1 >= n || s[pos] != '&') return 0;
  size_t i = pos + 1;
  if (s[i] == '#') {
    ++i;
    bool hex = false;
    if (i < n && (s[i] == 'x' || s[i] == 'X')) {
      hex = true;
      ++i;
    }
    size_t digitsStart = i;
    uint32_t value = 0;
    // With more digits than this the byte after the loop is a digit instead of ";", and the whole
    // reference is refused.
    size_t maxDigits = hex ? 6 : 7;
    while (i < n && i - digitsStart < maxDigits) {
      int d = hex ? hexValue(static_cast<unsigned char>(s[i])) : (isDigit(static_cast<unsigned char>(s[i])) ? s[i] - '0' : -1);
      if (d < 0) break;
      // Stops adding once the value is beyond the last code point; it stays there and is replaced
      // below.
      if (value < 0x110000) value = value * (hex ? 16 : 10) + static_cast<uint32_t>(d);
      ++i;
    }
    if (i == digitsStart || i >= n || s[i] != ';') return 0;
    if (out) {
      char32_t r = static_cast<char32_t>(value);
      // Zero, surrogates and values beyond Unicode are valid in form, so they are consumed, but
      // they decode to the replacement character.
      if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) r = base::utf8::kRuneError;
      base::utf8::AppendRune(*out, r);
    }
    return static_cast<int>(i + 1 - pos);
  }
  if (!isLetter(static_cast<unsigned char>(s[i]))) return 0;
  size_t nameStart = i;
  while (i < n && isAlnumASCII(static_cast<unsigned char>(s[i])) && i - nameStart < 33) ++i;
  // The semicolon is required, so "&amp" without it is plain text.
  if (i >= n || s[i] != ';') return 0;
  std::string_view name = s.substr(nameStart, i - nameStart);
  const entityRange r = kEntityRanges[static_cast<unsigned char>(name[0])];
  const uint64_t key = entityKey(name);
  const uint64_t* keys = kEntityKeys.data();
  // Finds the first name with this key within the letter's range; the step after it moves on
  // through names that share their first eight bytes until the whole name agrees.
  size_t k = static_cast<size_t>(std::lower_bound(keys + r.first, keys + r.last, key) - keys);
  while (k < r.last && keys[k] == key && kEntities[k].name != name) ++k;
  // The range must be tested first, since r.last can be one past the end of the keys. A different
  // key means that the names sharing the wanted one ran out.
  if (k == r.last || keys[k] != key) return 0;
  if (out) out->append(kEntities[k].value);
  return static_cast<int>(i + 1 - pos);
}

int64_t literalToSource(std::string_view raw, std::string_view literal, int64_t n) {
  // Without escapes or references an offset is the same in both texts, limited to the end of the
  // source.
  if (raw == literal) return std::min<int64_t>(static_cast<int64_t>(raw.size()), n);
  return literalToSourceWalk(raw, literal, n);
}

int64_t literalToSourceWalk(std::string_view raw, std::string_view literal, int64_t n) {
  int64_t r = 0, l = 0;
  int64_t rn = static_cast<int64_t>(raw.size()), ln = static_cast<int64_t>(literal.size());
  std::string decoded;
  while (l < n && r < rn) {
    char c = raw[static_cast<size_t>(r)];
    if (c == '\\' && r + 1 < rn && isEscapable(static_cast<unsigned char>(raw[static_cast<size_t>(r + 1)])) &&
        l < ln && literal[static_cast<size_t>(l)] == raw[static_cast<size_t>(r + 1)]) {
      r += 2;
      l += 1;
      continue;
    }
    if (c == '&') {
      decoded.clear();
      int k = scanEntity(raw, static_cast<size_t>(r), &decoded);
      if (k > 0 && literal.substr(static_cast<size_t>(l)).starts_with(decoded)) {
        r += k;
        // Several decoded bytes are passed in one step, so an offset inside them gives the
        // position after the reference.
        l += static_cast<int64_t>(decoded.size());
        continue;
      }
    }
    ++r;
    ++l;
  }
  return r;
}

// Decodes a reference at the very start of the text; a length of 0 with empty text means there is
// none.
EntityResult Entity(std::string_view text) {
  EntityResult res;
  res.length = scanEntity(text, 0, &res.text);
  if (res.length == 0) res.text.clear();
  return res;
}

}  // namespace kivo::parser
