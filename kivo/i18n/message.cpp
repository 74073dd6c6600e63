// The message format parser. It accepts the grammar exactly; anything else is a SyntaxError
// with the byte offset where the fault was seen.
#include "kivo/i18n/message.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "base/unicode.h"
#include "base/utf8.h"
#include "base/strconv.h"

namespace kivo::i18n {
namespace {

// The top message has depth 0, so cases may nest to depth 32; one more fails. This bounds the
// recursion through message, argument and cases.
constexpr int kMaxDepth = 32;

// The no-break space U+00A0 is not among these, so it is no separator and word takes it in.
bool isPatternSpace(char32_t r) {
  return (r >= 0x09 && r <= 0x0D) || r == 0x20 || r == 0x85 || r == 0x200E || r == 0x200F ||
         r == 0x2028 || r == 0x2029;
}

// The underscore (0x5F) is left out, so names and keys may hold it, while = # , { and } end a
// word.
bool isPatternSyntax(char32_t r) {
  if (r < 0x80) {
    return (r >= 0x21 && r <= 0x2F) || (r >= 0x3A && r <= 0x40) || (r >= 0x5B && r <= 0x5E) ||
           r == 0x60 || (r >= 0x7B && r <= 0x7E);
  }
  struct Range {
    char32_t lo, hi;
  };
  static constexpr Range kRanges[] = {
      {0xA1, 0xA7},     {0xA9, 0xA9},     {0xAB, 0xAC},     {0xAE, 0xAE},     {0xB0, 0xB1},
      {0xB6, 0xB6},     {0xBB, 0xBB},     {0xBF, 0xBF},     {0xD7, 0xD7},     {0xF7, 0xF7},
      {0x2010, 0x2027}, {0x2030, 0x203E}, {0x2041, 0x2053}, {0x2055, 0x205E}, {0x2190, 0x245F},
      {0x2500, 0x2775}, {0x2794, 0x2BFF}, {0x2E00, 0x2E7F}, {0x3001, 0x3003}, {0x3008, 0x3020},
      {0x3030, 0x3030}, {0xFD3E, 0xFD3F}, {0xFE45, 0xFE46}};
  for (const auto& range : kRanges) {
    if (r >= range.lo && r <= range.hi) return true;
  }
  return false;
}

bool isPluralCategory(std::string_view w) {
  return w == "zero" || w == "one" || w == "two" || w == "few" || w == "many" || w == "other";
}

// A name is either all digits without a leading zero, so 0 and 12 pass and 01 and 1a don't, or
// starts with a letter or underscore. Later characters are not checked here: word has already
// stopped at white space and syntax.
bool validArgName(std::string_view name) {
  if (name.empty()) return false;
  if (name[0] >= '0' && name[0] <= '9') {
    if (!std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    return name[0] != '0' || name.size() == 1;
  }
  char32_t first = base::utf8::DecodeRune(name).rune;
  return first == '_' || base::unicode::IsLetter(first);
}

struct Failure {
  int offset;
  std::string err;
};

// A recursive descent parser that goes once through the source. The first failure is stored
// instead of thrown and makes the callers give up, so half-filled nodes don't get out. One parser
// serves one source, which must outlive it because only a view is kept.
class Parser {
 public:
  explicit Parser(std::string_view src) : src_(src) {}

  std::optional<Failure> failure;

  // Stops at the end, or on a closing brace that it leaves for the caller to judge: cases consumes
  // it, parseMessage reports it as unmatched. # is special only directly in a plural or
  // selectordinal case; in a select nested inside one, inPlural is false and # is plain text.
  std::vector<node> message(int depth, bool inPlural) {
    std::vector<node> nodes;
    if (depth > kMaxDepth) {
      fail("arguments nest too deep");
      return nodes;
    }
    std::string buf;
    auto flush = [&] {
      if (buf.empty()) return;
      node n;
      n.kind = nodeKind::text;
      n.text = std::move(buf);
      // A moved-from string has no fixed content, so it is emptied before reuse.
      buf.clear();
      nodes.push_back(std::move(n));
    };
    while (!failure && pos_ < src_.size()) {
      char c = src_[pos_];
      if (c == '\'') {
        quoted(buf, inPlural);
      } else if (c == '{') {
        flush();
        node n = argument(depth);
        if (failure) return nodes;
        nodes.push_back(std::move(n));
      } else if (c == '}') {
        break;
      } else if (c == '#' && inPlural) {
        flush();
        node n;
        n.kind = nodeKind::pound;
        nodes.push_back(std::move(n));
        pos_++;
      } else {
        buf.push_back(c);
        pos_++;
      }
    }
    flush();
    return nodes;
  }

  bool atEnd() const { return pos_ >= src_.size(); }
  size_t pos() const { return pos_; }

 private:
  void fail(std::string err) {
    // The first failure wins, and its offset is wherever pos_ stands at the call.
    if (!failure) failure = Failure{static_cast<int>(pos_), std::move(err)};
  }

  // Two apostrophes in a row give one. Before a brace, or # in a plural, an apostrophe opens a
  // quote that lasts to the next single one, so '{it''s}' yields {it's}. Anywhere else it is
  // itself, as in don't.
  void quoted(std::string& buf, bool inPlural) {
    pos_++;  // the apostrophe
    if (pos_ >= src_.size()) {
      buf.push_back('\'');
      return;
    }
    char c = src_[pos_];
    if (c == '\'') {
      buf.push_back('\'');
      pos_++;
      return;
    }
    if (c == '{' || c == '}' || (c == '#' && inPlural)) {
      while (pos_ < src_.size()) {
        if (src_[pos_] == '\'') {
          if (pos_ + 1 < src_.size() && src_[pos_ + 1] == '\'') {
            buf.push_back('\'');
            pos_ += 2;
            continue;
          }
          pos_++;
          return;
        }
        buf.push_back(src_[pos_++]);
      }
      // A quote that is not closed runs to the end of the source and is no failure.
      return;
    }
    // The character after the apostrophe is not consumed; message reads it next.
    buf.push_back('\'');
  }

  void space() {
    while (pos_ < src_.size()) {
      auto d = base::utf8::DecodeRune(src_.substr(pos_));
      if (!isPatternSpace(d.rune)) return;
      pos_ += static_cast<size_t>(d.size);
    }
  }

  // May return an empty string without failing; the callers turn that into the fitting error.
  std::string word() {
    size_t start = pos_;
    while (pos_ < src_.size()) {
      auto d = base::utf8::DecodeRune(src_.substr(pos_));
      if (isPatternSpace(d.rune) || isPatternSyntax(d.rune)) break;
      pos_ += static_cast<size_t>(d.size);
    }
    return std::string(src_.substr(start, pos_ - start));
  }

  bool peek(char c) const { return pos_ < src_.size() && src_[pos_] == c; }

  node argument(int depth) {
    node n;
    pos_++;  // "{"
    space();
    n.text = word();
    // The comma operator records the failure, then returns n, which the caller throws away.
    if (n.text.empty()) return fail("an argument has no name"), n;
    if (!validArgName(n.text)) return fail(fmt::format("{} is not an argument name", base::strconv::Quote(n.text))), n;
    space();
    if (atEnd()) return fail(fmt::format("unclosed argument {{{}", n.text)), n;
    if (peek('}')) {
      pos_++;
      n.kind = nodeKind::simple;
      return n;
    }
    if (!peek(',')) {
      return fail(fmt::format("expected , or }} after the argument name {}", base::strconv::Quote(n.text))), n;
    }
    pos_++;
    space();
    std::string type = word();
    space();
    if (type.empty()) return fail(fmt::format("the argument {} has no type", base::strconv::Quote(n.text))), n;
    if (type == "number" || type == "date" || type == "time") {
      n.kind = type == "number" ? nodeKind::number : type == "date" ? nodeKind::date : nodeKind::time;
      if (peek(',')) {
        pos_++;
        n.style = style();
        if (failure) return n;
        // style trims white space, so a style of spaces alone also ends up here.
        if (n.style.empty()) {
          return fail(fmt::format("the {} argument {} has an empty style", type, base::strconv::Quote(n.text))), n;
        }
      }
      if (!peek('}')) return fail(fmt::format("unclosed argument {{{}, {}", n.text, type)), n;
      pos_++;
      return n;
    }
    if (type != "plural" && type != "selectordinal" && type != "select") {
      return fail(fmt::format("unknown argument type {} (want number, date, time, plural, "
                              "selectordinal or select)",
                              base::strconv::Quote(type))),
             n;
    }
    n.kind = type == "plural" ? nodeKind::plural
             : type == "selectordinal" ? nodeKind::selectordinal
                                       : nodeKind::select;
    bool plural = n.kind != nodeKind::select;
    if (!peek(',')) return fail(fmt::format("expected , after {}", type)), n;
    pos_++;
    space();
    if (plural && src_.substr(pos_).substr(0, 7) == "offset:") {
      pos_ += 7;
      space();
      size_t start = pos_;
      while (pos_ < src_.size() && src_[pos_] >= '0' && src_[pos_] <= '9') pos_++;
      size_t len = pos_ - start;
      // Up to 15 digits always fit a long long, so stoll can't overflow.
      if (len == 0 || len > 15) return fail("offset: needs a number"), n;
      n.offset = std::stoll(std::string(src_.substr(start, len)));
    }
    cases(n, type, depth, plural);
    return n;
  }

  void cases(node& n, const std::string& type, int depth, bool plural) {
    bool hasOther = false;
    for (;;) {
      space();
      if (atEnd()) return fail(fmt::format("unclosed {} argument {}", type, base::strconv::Quote(n.text)));
      if (peek('}')) {
        pos_++;
        if (!hasOther) return fail(fmt::format("the {} argument {} has no other case", type, base::strconv::Quote(n.text)));
        return;
      }
      msgCase c;
      // In a select, = is not special: word stops at it at once and the empty key is refused.
      if (!plural || !peek('=')) {
        c.key = word();
        if (c.key.empty()) {
          return fail(fmt::format("expected a case of the {} argument {}", type, base::strconv::Quote(n.text)));
        }
        if (plural && !isPluralCategory(c.key)) {
          return fail(fmt::format("{} is not a plural category (zero, one, two, few, many, other)",
                                  base::strconv::Quote(c.key)));
        }
      } else {
        pos_++;
        size_t start = pos_;
        while (pos_ < src_.size() && ((src_[pos_] >= '0' && src_[pos_] <= '9') || src_[pos_] == '.')) pos_++;
        std::string_view run = src_.substr(start, pos_ - start);
        auto ops = parseOperands(run);
        // Refuses =1. and =.5 as well, whose dot is at an edge.
        if (!ops.Ok() || run.front() == '.' || run.back() == '.') {
          return fail(fmt::format("={} is not a number", run));
        }
        c.key = "=" + std::string(run);
        c.exact = *ops;
      }
      // Keys are compared as written, so =1 and =1.0 are different keys.
      for (const auto& other : n.cases) {
        if (other.key == c.key) {
          return fail(fmt::format("the {} argument {} has the case {} twice", type, base::strconv::Quote(n.text), c.key));
        }
      }
      space();
      if (!peek('{')) return fail(fmt::format("expected {{ after the case {}", c.key));
      pos_++;
      c.nodes = message(depth + 1, plural);
      if (failure) return;
      if (atEnd()) return fail(fmt::format("unclosed case {}", c.key));
      // message ends only on a closing brace, at the end or after a failure; the last two are
      // ruled out above.
      pos_++;  // "}"
      if (c.key == "other") hasOther = true;
      n.cases.push_back(std::move(c));
    }
  }

  // Returns the raw style, trimmed, with its quotes kept, and leaves pos_ on the closing brace.
  // Braces inside a quote are skipped and others must balance: level goes up at { and down at },
  // and only a } at level 0 ends the style.
  std::string style() {
    size_t start = pos_;
    int level = 0;
    for (;;) {
      if (atEnd()) {
        fail("unclosed style");
        return std::string();
      }
      char c = src_[pos_];
      if (c == '\'') {
        size_t close = src_.find('\'', pos_ + 1);
        if (close == std::string_view::npos) {
          // Moved to the end first, so the reported offset is the length of the source.
          pos_ = src_.size();
          fail("unclosed quote in a style");
          return std::string();
        }
        pos_ = close + 1;
        continue;
      }
      if (c == '{') {
        level++;
      } else if (c == '}') {
        if (level == 0) break;
        level--;
      }
      pos_++;
    }
    std::string_view s = src_.substr(start, pos_ - start);
    while (!s.empty()) {
      auto d = base::utf8::DecodeRune(s);
      if (!isPatternSpace(d.rune)) break;
      s.remove_prefix(static_cast<size_t>(d.size));
    }
    while (!s.empty()) {
      // Decoded from the back as whole characters, because some pattern spaces take several bytes.
      auto d = base::utf8::DecodeLastRune(s);
      if (!isPatternSpace(d.rune)) break;
      s.remove_suffix(static_cast<size_t>(d.size));
    }
    return std::string(s);
  }

  std::string_view src_;
  size_t pos_ = 0;
};

}  // namespace

std::string SyntaxError::Error() const {
  return fmt::format("i18n: {} at offset {} of {}", Err, Offset, base::strconv::Quote(Message));
}

base::Result<Message> parseMessage(std::string_view source) {
  Parser p(source);
  std::vector<node> nodes = p.message(0, false);
  // Without a failure, only a closing brace can stop the top message before the end.
  if (!p.failure && !p.atEnd()) p.failure = Failure{static_cast<int>(p.pos()), "unmatched }"};
  if (p.failure) {
    SyntaxError e{std::string(source), p.failure->offset, p.failure->err};
    // Built before e is moved into the payload.
    std::string text = e.Error();
    return base::Error::WithPayload(std::move(text), std::move(e));
  }
  Message m;
  m.source = std::string(source);
  m.nodes = std::move(nodes);
  return m;
}

}  // namespace kivo::i18n
