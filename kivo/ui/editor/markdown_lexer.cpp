// The Markdown lexer: a line scanner for highlighting Markdown source (not the Markdown
// parser). Block markers first, then inline spans; fenced code of a known language goes to
// that language's tokenizer, whose state rides in the low 40 bits of this one.
#include <algorithm>
#include <array>
#include <string_view>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "kivo/ui/editor/languages.h"
#include "kivo/ui/editor/lexer.h"
#include "kivo/ui/editor/lexers.h"

namespace kivo::editor {

namespace {

constexpr uint64_t kEmbeddedMask = (uint64_t{1} << 40) - 1;
constexpr uint64_t kFenced = uint64_t{1} << 40;
constexpr uint64_t kTilde = uint64_t{1} << 41;
constexpr int kFenceLenShift = 42;
constexpr int kLanguageShift = 46;
constexpr uint64_t kComment = uint64_t{1} << 54;

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }
inline bool allBlank(std::string_view s) { return std::all_of(s.begin(), s.end(), isBlank); }

// Whether a state could have come from this lexer; anything else is read as 0.
bool validState(uint64_t state) {
  if (state >> 55 != 0) return false;
  bool fenced = (state & kFenced) != 0;
  if ((state & kComment) != 0) return !fenced && (state & ~kComment) == 0;
  if (!fenced) return state == 0;
  return ((state >> kFenceLenShift) & 0xf) >= 3;
}

// Bytes at which a run of plain inline text stops because something may start there.
constexpr std::array<bool, 256> kInlineStop = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("\\`<[!*_~h|")) t[c] = true;
  return t;
}();

// The runs of one byte on a line (each as long as it goes), found in one pass when first asked
// for, so that the search for the run that closes an opener does not read the rest of the line
// again for every opener that stays unclosed.
class runList {
 public:
  explicit runList(char c) : c_(c) {}
  // The run that holds position p, which holds the byte. Positions asked about never go back.
  size_t at(std::string_view line, size_t p) {
    if (!built_) build(line);
    while (start_[cursor_] + len_[cursor_] <= p) ++cursor_;
    return cursor_;
  }
  size_t size() const { return start_.size(); }
  size_t start(size_t r) const { return start_[r]; }
  // The first run after run r at least k long, or size().
  size_t longAfter(size_t r, size_t k) const {
    // Each step goes to a longer run, past shorter ones: at most k steps for an opener of k
    // bytes, which the scan passes once.
    size_t j = r + 1;
    while (j < start_.size() && len_[j] < k) j = longer_[j];
    return j;
  }
  // The first run after run r exactly k long, or size(). Asked with r that never goes back.
  size_t sameAfter(size_t r, size_t k) {
    std::vector<size_t>& list = byLength_[k];
    size_t& c = cursors_[k];
    while (c < list.size() && list[c] <= r) ++c;
    return c < list.size() ? list[c] : start_.size();
  }

 private:
  void build(std::string_view line) {
    built_ = true;
    for (size_t i = line.find(c_); i != std::string_view::npos; i = line.find(c_, i)) {
      size_t j = i;
      while (j < line.size() && line[j] == c_) ++j;
      start_.push_back(i);
      len_.push_back(j - i);
      i = j;
    }
    // Each run's next longer run, from the right with a stack of runs longer than all after them.
    longer_.assign(start_.size(), start_.size());
    std::vector<size_t> stack;
    for (size_t r = start_.size(); r-- > 0;) {
      while (!stack.empty() && len_[stack.back()] <= len_[r]) stack.pop_back();
      if (!stack.empty()) longer_[r] = stack.back();
      stack.push_back(r);
    }
    if (c_ == '`') {
      for (size_t r = 0; r < start_.size(); ++r) byLength_[len_[r]].push_back(r);
    }
  }

  char c_;
  bool built_ = false;
  std::vector<size_t> start_, len_, longer_;
  size_t cursor_ = 0;
  std::unordered_map<size_t, std::vector<size_t>> byLength_;
  std::unordered_map<size_t, size_t> cursors_;
};

class inlineScanner {
 public:
  inlineScanner(std::string_view line, std::vector<Token>& tokens) : line_(line), tokens_(tokens) {}

  // Scans from `from` to the end of the line; true when the line ends inside an HTML comment
  // that the scan opened.
  bool scan(size_t from);

 private:
  void add(size_t end, TokenKind k) { appendToken(tokens_, static_cast<int64_t>(end), k); }
  size_t step(size_t p);
  // The first c at or after `from`, or npos; a byte with none after it is known at once from
  // the line's last one, so that openers that never close do not read the rest of the line.
  size_t findAfter(char c, size_t from) {
    size_t& last = c == '>' ? lastAngle_ : c == ']' ? lastBracket_ : lastParen_;
    if (last == kUnknown) last = line_.rfind(c);
    if (last == std::string_view::npos || last < from) return std::string_view::npos;
    return line_.find(c, from);
  }

  static constexpr size_t kUnknown = std::string_view::npos - 1;
  std::string_view line_;
  std::vector<Token>& tokens_;
  bool openComment_ = false;
  size_t lastAngle_ = kUnknown, lastBracket_ = kUnknown, lastParen_ = kUnknown;
  runList backticks_{'`'}, stars_{'*'}, unders_{'_'}, tildes_{'~'};
};

bool inlineScanner::scan(size_t from) {
  size_t p = from;
  while (p < line_.size()) p = step(p);
  return openComment_;
}

// Length of the run of c at i.
size_t runAt(std::string_view s, size_t i, char c) {
  size_t j = i;
  while (j < s.size() && s[j] == c) ++j;
  return j - i;
}

size_t inlineScanner::step(size_t p) {
  std::string_view line = line_;
  size_t n = line.size();
  char c = line[p];
  char c1 = p + 1 < n ? line[p + 1] : 0;

  // 1. Backslash escape.
  if (c == '\\' && c1 != 0 && std::strchr("\\`*_{}[]()#+-.!|<>~", c1) != nullptr) {
    add(p + 2, TokenEscape);
    return p + 2;
  }
  // 2. Code span: a run of backquotes closed by a run of the same length.
  if (c == '`') {
    size_t len = runAt(line, p, '`');
    size_t close = backticks_.sameAfter(backticks_.at(line, p), len);
    if (close < backticks_.size()) {
      size_t end = backticks_.start(close) + len;
      add(end, TokenCode);
      return end;
    }
    add(p + len, TokenText);
    return p + len;
  }
  if (c == '<') {
    // 3. HTML comment.
    if (line.substr(p).starts_with("<!--")) {
      size_t close = line.find("-->", p + 4);
      if (close == std::string_view::npos) {
        add(n, TokenComment);
        openComment_ = true;
        return n;
      }
      add(close + 3, TokenComment);
      return close + 3;
    }
    // 4. Autolink or inline tag.
    if (c1 == '/' || (p + 1 < n && identStart(line.substr(p + 1), {}))) {
      size_t close = findAfter('>', p + 1);
      if (close == std::string_view::npos) {
        add(p + 1, TokenText);
        return p + 1;
      }
      std::string_view inside = line.substr(p + 1, close - p - 1);
      bool link = inside.find("://") != std::string_view::npos || inside.find('@') != std::string_view::npos;
      add(close + 1, link ? TokenLink : TokenTag);
      return close + 1;
    }
  }
  // 5. Link text, with its destination or reference label when one follows directly.
  if (c == '[' || (c == '!' && c1 == '[')) {
    size_t open = c == '[' ? p : p + 1;
    size_t close = findAfter(']', open + 1);
    if (close == std::string_view::npos) {
      add(open + 1, TokenText);
      return open + 1;
    }
    add(close + 1, TokenLink);
    size_t i = close + 1;
    if (i < n && (line[i] == '(' || line[i] == '[')) {
      size_t end = findAfter(line[i] == '(' ? ')' : ']', i + 1);
      if (end != std::string_view::npos) {
        add(end + 1, TokenString);
        return end + 1;
      }
    }
    return i;
  }
  // 6. Emphasis, strong emphasis and strikethrough.
  if (c == '*' || c == '_' || c == '~') {
    size_t len = runAt(line, p, c);
    size_t after = p + len;
    bool text = (c == '~' && len == 1) || after >= n || line[after] == ' ';
    if (!text && c == '_' && p > 0) {
      unsigned char prev = static_cast<unsigned char>(line[p - 1]);
      text = isASCIILetter(prev) || isDigit(prev) || prev == '_';
    }
    if (!text && after + 1 < n) {
      // The first place after the run where as many of its byte follow one another: the start
      // of the first later run at least as long (the byte after this run is another).
      runList& runs = c == '*' ? stars_ : c == '_' ? unders_ : tildes_;
      size_t r = runs.longAfter(runs.at(line, p), len);
      size_t close = r < runs.size() ? runs.start(r) : std::string_view::npos;
      if (close != std::string_view::npos && line[close - 1] != ' ') {
        TokenKind kind = c == '~' ? TokenDeleted : len == 1 ? TokenEmphasis : TokenStrong;
        add(close + len, kind);
        return close + len;
      }
    }
    add(after, TokenText);
    return after;
  }
  // 7. Bare web address.
  if (c == 'h') {
    std::string_view rest = line.substr(p);
    if (rest.starts_with("http://") || rest.starts_with("https://")) {
      size_t end = line.find_first_of(" )>", p);
      if (end == std::string_view::npos) end = n;
      add(end, TokenLink);
      return end;
    }
  }
  // 8. Table pipe.
  if (c == '|') {
    add(p + 1, TokenPunctuation);
    return p + 1;
  }
  // 9. Text up to the next character that may start something.
  size_t i = p + 1;
  while (i < n && !kInlineStop[static_cast<unsigned char>(line[i])]) ++i;
  add(i, TokenText);
  return i;
}

}  // namespace

uint64_t markdownLexer::Tokenize(std::string_view line, uint64_t state, std::vector<Token>& tokens) const {
  if (!validState(state)) state = 0;
  size_t n = line.size();
  auto add = [&](size_t end, TokenKind k) { appendToken(tokens, static_cast<int64_t>(end), k); };
  size_t indent = 0;
  while (indent < n && line[indent] == ' ') ++indent;
  std::string_view rest = line.substr(indent);
  bool deep = indent > 3;

  // 1. Inside an HTML comment.
  if ((state & kComment) != 0) {
    size_t close = line.find("-->");
    if (close == std::string_view::npos) {
      add(n, TokenComment);
      return state;
    }
    add(close + 3, TokenComment);
    bool open = inlineScanner(line, tokens).scan(close + 3);
    return open ? kComment : 0;
  }

  // 2. Inside a fenced block: the closing fence, or a line of code.
  if ((state & kFenced) != 0) {
    char fence = (state & kTilde) != 0 ? '~' : '`';
    size_t run = runAt(rest, 0, fence);
    size_t fenceLen = (state >> kFenceLenShift) & 0xf;
    if (!deep && run >= fenceLen && allBlank(rest.substr(run))) {
      add(n, TokenPunctuation);
      return 0;
    }
    size_t number = (state >> kLanguageShift) & 0xff;
    const std::vector<Language>& table = Languages();
    const Tokenizer* inner = number >= 1 && number <= table.size() ? table[number - 1].Tokenizer.get() : nullptr;
    if (inner == nullptr) {
      add(n, TokenCode);
      return state;
    }
    uint64_t next = inner->Tokenize(line, state & kEmbeddedMask, tokens);
    add(n, TokenText);  // pads a line the tokenizer left short; one empty token for an empty line
    if (next > kEmbeddedMask) next = 0;  // too large to carry: the block restarts from 0
    return (state & ~kEmbeddedMask) | next;
  }

  // 3. Fence opening.
  if (!deep && (rest.starts_with("```") || rest.starts_with("~~~"))) {
    char fence = rest[0];
    size_t run = runAt(rest, 0, fence);
    std::string_view info = rest.substr(run);
    if (fence == '~' || info.find('`') == std::string_view::npos) {
      add(indent + run, TokenPunctuation);
      add(n, TokenType);
      size_t b = 0;
      while (b < info.size() && isBlank(info[b])) ++b;
      size_t e = b;
      while (e < info.size() && info[e] != ' ' && info[e] != '\t' && info[e] != '{') ++e;
      uint64_t number = 0;
      if (const Language* lang = LanguageNamed(info.substr(b, e - b))) {
        number = static_cast<uint64_t>(lang - Languages().data()) + 1;
      }
      return kFenced | (fence == '~' ? kTilde : 0) | (static_cast<uint64_t>(std::min<size_t>(run, 15)) << kFenceLenShift) |
             (number << kLanguageShift);
    }
    bool open = inlineScanner(line, tokens).scan(0);
    return open ? kComment : 0;
  }

  if (!deep) {
    // 4. ATX heading.
    size_t hashes = runAt(rest, 0, '#');
    if (hashes >= 1 && hashes <= 6 && (hashes == rest.size() || rest[hashes] == ' ' || rest[hashes] == '\t')) {
      add(n, TokenHeading);
      return 0;
    }
    // 5. Setext underline, or a rule of dashes.
    bool equals = !rest.empty() && rest.find_first_not_of('=') == std::string_view::npos;
    bool dashes = rest.size() >= 2 && rest.find_first_not_of("- ") == std::string_view::npos &&
                  std::count(rest.begin(), rest.end(), '-') >= 2;
    if (equals || dashes) {
      add(n, TokenHeading);
      return 0;
    }
    // 6. Thematic break of "*" or "_".
    if (rest.size() >= 3 && (rest.find_first_not_of("* ") == std::string_view::npos ||
                             rest.find_first_not_of("_ ") == std::string_view::npos)) {
      add(n, TokenPunctuation);
      return 0;
    }
  }

  // 7. Any other line: quote and list markers, a task box, then inline spans.
  size_t p = indent;
  add(p, TokenText);  // leading spaces; an empty first token when there are none
  while (p < n && line[p] == '>') {
    add(p + 1, TokenPunctuation);
    ++p;
    while (p < n && line[p] == ' ') ++p;
    add(p, TokenText);
  }
  if (p + 1 < n && (line[p] == '*' || line[p] == '+' || line[p] == '-') && line[p + 1] == ' ') {
    add(p + 1, TokenPunctuation);
    ++p;
  } else {
    size_t d = p;
    while (d < n && d - p < 10 && isDigit(static_cast<unsigned char>(line[d]))) ++d;
    size_t digits = d - p;
    if (digits >= 1 && digits <= 9 && d + 1 < n && (line[d] == '.' || line[d] == ')') && line[d + 1] == ' ') {
      add(d + 1, TokenPunctuation);
      p = d + 1;
    }
  }
  size_t box = p;
  while (box < n && line[box] == ' ') ++box;
  std::string_view at = line.substr(box);
  if (at.starts_with("[ ] ") || at.starts_with("[x] ") || at.starts_with("[X] ")) {
    add(box, TokenText);
    add(box + 3, TokenKeyword);
    p = box + 3;
  }
  bool open = inlineScanner(line, tokens).scan(p);
  return open ? kComment : 0;
}

}  // namespace kivo::editor
