// The JSON writer, the syntax check, the pull reader and dynamic values. See json.h for the
// rules; the texts of syntax errors are the ones users of the stored formats know.
#include "base/json.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include "base/strconv.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace base::json {

// ---------------------------------------------------------------------------------------------
// Writing

void AppendFloat(std::string& out, double v, int bits) {
  // Shortest digits that read back as the same value, from the scientific form; then laid
  // out in exponent form below 1e-6 and from 1e21, else as a plain decimal.
  char buf[64];
  // The scientific form gives digits and exponent separately, which both layouts below are built
  // from. The shortest form has at most 17 significant digits, so the buffer cannot run out.
  std::to_chars_result res;
  if (bits == 32) {
    // Narrowing to float first gives the shortest digits for a float: 0.1f prints as 0.1, where
    // its double value would print as 0.10000000149011612.
    res = std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), std::chars_format::scientific);
  } else {
    res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  }
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  double abs = std::fabs(v);
  bool exp_form = false;
  if (abs != 0) {
    // The limits are compared in the value's own width. 1e-6f widened to double is slightly below
    // 1e-6 and would wrongly take the exponent form; compared as a float it stays 0.000001.
    if (bits == 32) {
      float f = static_cast<float>(abs);
      exp_form = f < 1e-6f || f >= 1e21f;
    } else {
      exp_form = abs < 1e-6 || abs >= 1e21;
    }
  }
  // Only finite values may come here: "inf" and "nan" have no 'e' to find. Writer::Float turns
  // those away before calling.
  size_t e = sci.find('e');
  if (exp_form) {
    out.append(sci.substr(0, e + 2));  // mantissa, 'e' and sign
    std::string_view exp_digits = sci.substr(e + 2);
    // to_chars writes at least two exponent digits, so a leading zero is dropped: 1e-07 becomes
    // 1e-7, while 1e+21 stays as it is.
    if (exp_digits.size() > 1 && exp_digits[0] == '0') exp_digits.remove_prefix(1);
    out.append(exp_digits);
    return;
  }
  std::string_view mantissa = sci.substr(0, e);
  int exp = 0;
  // from_chars accepts a minus sign but not a plus, so a '+' is stepped over by hand.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  // The sign is taken from the text rather than from v < 0, so negative zero, "-0e+00", comes out
  // as -0.
  if (!mantissa.empty() && mantissa[0] == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  // The significant digits without their point. The exponent alone decides where the point goes
  // back in.
  char digits[32];
  size_t nd = 0;
  for (char c : mantissa) {
    if (c != '.') digits[nd++] = c;
  }
  // 1234.5 arrives as 1.2345e+03: digits 12345 and exponent 3 give four integer digits, then ".5".
  // For 1e20 the single digit is followed by twenty zeros of padding and no point is written.
  if (exp >= 0) {
    size_t int_digits = static_cast<size_t>(exp) + 1;
    for (size_t k = 0; k < int_digits; ++k) out.push_back(k < nd ? digits[k] : '0');
    if (nd > int_digits) {
      out.push_back('.');
      out.append(digits + int_digits, nd - int_digits);
    }
  } else {
    // 0.00012 arrives as 1.2e-04: "0.", then 4 - 1 = 3 zeros, then the digits 12.
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out.append(digits, nd);
  }
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that can be copied as they are: printable ASCII other than '"' and '\\', and, when
// escaping for HTML, other than '<', '>' and '&'.
struct SafeTable {
  bool plain[256];
  bool html[256];
  constexpr SafeTable() : plain(), html() {
    // Bytes from 0x80 up are marked unsafe so that AppendString stops at them and decodes the
    // UTF-8 sequence. 0x7F counts as safe and is copied unchanged.
    for (int c = 0; c < 256; ++c) {
      bool safe = c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
      plain[c] = safe;
      html[c] = safe && c != '<' && c != '>' && c != '&';
    }
  }
};
constexpr SafeTable kSafe;

void AppendEscapedByte(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
  }
  out += "\\u00";
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xF]);
}

}  // namespace

void AppendString(std::string& out, std::string_view s, bool escape_html) {
  const bool* safe = escape_html ? kSafe.html : kSafe.plain;
  out.push_back('"');
  // Bytes from start up to i are accepted but not yet copied. Each escape first flushes that run
  // and then moves start past the input it replaced, so ordinary text is appended in long pieces.
  size_t start = 0, i = 0;
  const size_t n = s.size();
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  while (i < n) {
    unsigned char c = p[i];
    if (safe[c]) {
      ++i;
      continue;
    }
    if (c < 0x80) {
      out.append(s.data() + start, i - start);
      AppendEscapedByte(out, c);
      start = ++i;
      continue;
    }
    utf8::Decoded d = utf8::DecodeRune(s.substr(i));
    // The size tells a broken byte from a genuine U+FFFD in the text: the genuine one is three
    // bytes long and is copied as it is. Only one byte is replaced at a time, so decoding resumes
    // at the very next byte.
    if (d.rune == utf8::kRuneError && d.size == 1) {
      out.append(s.data() + start, i - start);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    if (d.rune == 0x2028 || d.rune == 0x2029) {
      // Valid JSON, but not valid in JavaScript source.
      out.append(s.data() + start, i - start);
      out += d.rune == 0x2028 ? "\\u2028" : "\\u2029";
      i += static_cast<size_t>(d.size);
      start = i;
      continue;
    }
    // A valid multi-byte character stays in the pending run and is copied unescaped.
    i += static_cast<size_t>(d.size);
  }
  out.append(s.data() + start, n - start);
  out.push_back('"');
}

// Commas hang on one flag: finishing a value sets it, while an opening bracket or a key's colon
// clears it. For {"a":1,"b":2} the flag is clear at "a" and at 1, set after 1, and so puts a comma
// before "b". Every method that starts a value or key must call this first, and every one that
// ends a value must set the flag.
void Writer::Separate() {
  if (need_comma_) out_->push_back(',');
}

void Writer::Null() {
  Separate();
  out_->append("null");
  need_comma_ = true;
}

void Writer::Bool(bool v) {
  Separate();
  out_->append(v ? "true" : "false");
  need_comma_ = true;
}

void Writer::Int(int64_t v) {
  Separate();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_->append(buf, static_cast<size_t>(res.ptr - buf));
  need_comma_ = true;
}

void Writer::Uint(uint64_t v) {
  Separate();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_->append(buf, static_cast<size_t>(res.ptr - buf));
  need_comma_ = true;
}

// JSON has no text for NaN or the infinities. The error is recorded and null is written in the
// value's place, so the output keeps its structure and later calls can carry on.
void Writer::Float(double v, int bits) {
  if (!std::isfinite(v)) {
    std::string text = std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf");
    Fail(Error("json: unsupported value: " + text));
    Null();
    return;
  }
  Separate();
  AppendFloat(*out_, v, bits);
  need_comma_ = true;
}

void Writer::String(std::string_view s) {
  Separate();
  AppendString(*out_, s, escape_html_);
  need_comma_ = true;
}

void Writer::BeginObject() {
  Separate();
  out_->push_back('{');
  need_comma_ = false;
}

// Clears the comma flag after the colon, so the member's value follows directly. The caller must
// write exactly one value before the next key or EndObject.
void Writer::Key(std::string_view key) {
  Separate();
  AppendString(*out_, key, escape_html_);
  out_->push_back(':');
  need_comma_ = false;
}

// No Separate here, since a comma before a closing bracket is not valid JSON. The flag is set
// whether or not the object had members, because the object itself is now a finished value of its
// parent.
void Writer::EndObject() {
  out_->push_back('}');
  need_comma_ = true;
}

void Writer::BeginArray() {
  Separate();
  out_->push_back('[');
  need_comma_ = false;
}

void Writer::EndArray() {
  out_->push_back(']');
  need_comma_ = true;
}

// Checks the text before writing a byte of it. The copying loop relies on that: it looks for
// closing quotes without testing for the end of the input. Invalid text is recorded as an error
// and replaced by null.
void Writer::Raw(std::string_view json) {
  Status valid = Validate(json);
  if (!valid.Ok()) {
    Fail(Wrap("json: error calling MarshalJSON for type json.RawMessage", valid.Err()));
    Null();
    return;
  }
  Separate();
  // Compact: drop white space outside strings; re-escape strings for HTML when asked.
  size_t i = 0;
  while (i < json.size()) {
    char c = json[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    if (c != '"') {
      out_->push_back(c);
      ++i;
      continue;
    }
    // Finds the end of the string literal, stepping over a backslash together with the byte after
    // it so that \" does not end the string. White space inside the literal is kept.
    size_t start = i++;
    while (json[i] != '"') i += json[i] == '\\' ? 2 : 1;
    ++i;
    std::string_view lit = json.substr(start, i - start);
    if (!escape_html_) {
      out_->append(lit);
      continue;
    }
    for (char b : lit) {
      if (b == '<' || b == '>' || b == '&') {
        *out_ += "\\u00";
        out_->push_back(kHex[static_cast<unsigned char>(b) >> 4]);
        out_->push_back(kHex[b & 0xF]);
      } else {
        out_->push_back(b);
      }
    }
  }
  need_comma_ = true;
}

// Keeps the first error only; later ones are dropped, so the error held names the earliest
// failure.
void Writer::Fail(Error err) {
  if (!error_) error_ = std::move(err);
}

// ---------------------------------------------------------------------------------------------
// Syntax check

namespace {

// A character as error texts quote it: 'x', '\n', '"', '\''.
std::string QuoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string out = "'";
  switch (c) {
    case '\a': out += "\\a"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\v': out += "\\v"; break;
    case '\\': out += "\\\\"; break;
    default:
      if (c < 0x20 || c == 0x7F) {
        out += fmt::format("\\x{:02x}", c);
      } else if (c >= 0x80 && c < 0xA0) {
        out += fmt::format("\\u{:04x}", c);
      } else {
        utf8::AppendRune(out, c);  // the byte read as a Latin-1 character
      }
  }
  out += "'";
  return out;
}

// Steps an index over the text without building anything. The checking methods return true with
// the index just past what they accepted, or false with error_ set; callers pass false straight
// up, and Run and First then read the error. An object serves one check, as neither index nor
// error is reset.
class Checker {
 public:
  explicit Checker(std::string_view s) : s_(s) {}

  Status Run() {
    SkipSpace();
    if (!Value()) return Err();
    SkipSpace();
    if (i_ < s_.size()) return Invalid("after top-level value");
    return {};
  }

  // Stops after the first value and does not look at what follows. The result counts leading white
  // space: for "  12 x" it is 4, the offset just past the 2.
  Result<size_t> First() {
    SkipSpace();
    if (!Value()) return Err();
    return i_;
  }

 private:
  // May be called only after a check has returned false, since it reads error_ without testing it.
  Error Err() const { return *error_; }

  bool Eof() {
    if (!error_) error_ = Error("unexpected end of JSON input");
    return false;
  }
  // Quotes the byte at the current index, so that index must be inside the text. Callers test for
  // the end first and report it through Eof.
  Status Invalid(std::string_view context) {
    error_ = Error("invalid character " + QuoteChar(static_cast<unsigned char>(s_[i_])) + " " +
                   std::string(context));
    return *error_;
  }
  bool Bad(std::string_view context) {
    (void)Invalid(context);
    return false;
  }

  void SkipSpace() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++i_;
    }
  }

  // Checks one value. Nesting is tracked on a stack of open brackets in the heap rather than by
  // recursion, so that a deeply nested document costs no call stack: checks run on worker
  // threads whose stacks may be small.
  bool Value() {
    std::vector<char> open;  // '{' or '[' of each container being read
    while (true) {
      if (i_ >= s_.size()) return Eof();
      const char c = s_[i_];
      bool done = true;  // a whole value has been read
      if (c == '{' || c == '[') {
        // Checked before the bracket is consumed, so the error quotes the bracket that goes one
        // level too deep.
        if (open.size() >= kMaxNesting) return Bad("exceeded max depth");
        ++i_;
        SkipSpace();
        if (i_ >= s_.size()) return Eof();
        // An empty container is a whole value at once and is never pushed. A container with
        // members is pushed, and the loop goes round again with the index at its first member's
        // value.
        if (s_[i_] == (c == '{' ? '}' : ']')) {
          ++i_;
        } else {
          open.push_back(c);
          if (c == '{' && !Key()) return false;
          done = false;
        }
      } else if (!Scalar(c)) {
        return false;
      }
      if (!done) continue;
      // Close the containers that end here; a comma starts their next member.
      while (!open.empty()) {
        SkipSpace();
        if (i_ >= s_.size()) return Eof();
        const bool object = open.back() == '{';
        // For [1,{"a":2}] the comma after 1 leaves '[' open and the outer loop reads the object.
        // After 2, '}' and then ']' are closed in this one inner loop. A trailing comma fails at
        // the next step: an object misses its key, and an array finds ']' where a value should
        // begin.
        if (s_[i_] == ',') {
          ++i_;
          SkipSpace();
          if (object && !Key()) return false;
          break;
        }
        if (s_[i_] != (object ? '}' : ']')) {
          return Bad(object ? "after object key:value pair" : "after array element");
        }
        ++i_;
        open.pop_back();
      }
      // Empty means the outermost value has ended. Otherwise the inner loop stopped at a comma and
      // another member is due.
      if (open.empty()) return true;
    }
  }

  // An object key and its colon, leaving the reader at the member's value.
  bool Key() {
    if (i_ >= s_.size()) return Eof();
    if (s_[i_] != '"') return Bad("looking for beginning of object key string");
    if (!String()) return false;
    SkipSpace();
    if (i_ >= s_.size()) return Eof();
    if (s_[i_] != ':') return Bad("after object key");
    ++i_;
    SkipSpace();
    return true;
  }

  bool Scalar(char c) {
    switch (c) {
      case '"': return String();
      case 't': return Literal("true");
      case 'f': return Literal("false");
      case 'n': return Literal("null");
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return Number();
        return Bad("looking for beginning of value");
    }
  }

  // Compares byte by byte so the error can name the exact place: "nul" is an unexpected end, while
  // "nulx" fails at 'x' with 'l' expected.
  bool Literal(std::string_view word) {
    for (size_t k = 0; k < word.size(); ++k) {
      if (i_ >= s_.size()) return Eof();
      if (s_[i_] != word[k]) {
        return Bad(fmt::format("in literal {} (expecting {})", word,
                               QuoteChar(static_cast<unsigned char>(word[k]))));
      }
      ++i_;
    }
    return true;
  }

  bool Digit() const { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; }

  bool Number() {
    if (s_[i_] == '-') {
      ++i_;
      if (i_ >= s_.size()) return Eof();
      if (!Digit()) return Bad("in numeric literal");
    }
    // A leading zero must stand alone. In "01" the number ends after the 0, and the 1 is then
    // rejected by whoever reads what follows the value.
    if (s_[i_] == '0') {
      ++i_;
    } else {
      while (Digit()) ++i_;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (i_ >= s_.size()) return Eof();
      if (!Digit()) return Bad("after decimal point in numeric literal");
      while (Digit()) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= s_.size()) return Eof();
      if (!Digit()) return Bad("in exponent of numeric literal");
      while (Digit()) ++i_;
    }
    return true;
  }

  bool String() {
    ++i_;  // opening quote
    const size_t n = s_.size();
    while (true) {
      // Fast skip over ordinary bytes.
      while (i_ < n) {
        unsigned char c = static_cast<unsigned char>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++i_;
      }
      if (i_ >= n) return Eof();
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return Bad("in string literal");
      // escape
      ++i_;
      if (i_ >= n) return Eof();
      char e = s_[i_];
      if (e == 'u') {
        ++i_;
        // Both counters advance together, so after four digits the index already stands on the
        // next byte of the string.
        for (int k = 0; k < 4; ++k, ++i_) {
          if (i_ >= n) return Eof();
          if (!std::isxdigit(static_cast<unsigned char>(s_[i_]))) {
            return Bad("in \\u hexadecimal character escape");
          }
        }
        continue;
      }
      // strchr also finds the terminating zero of its list, so a zero byte after the backslash has
      // to be refused separately.
      if (std::strchr("\"\\/bfnrt", e) == nullptr || e == 0) return Bad("in string escape code");
      ++i_;
    }
  }

  std::string_view s_;
  size_t i_ = 0;
  std::optional<Error> error_;
};

}  // namespace

Status Validate(std::string_view data) { return Checker(data).Run(); }

Result<size_t> ValueLength(std::string_view data) { return Checker(data).First(); }

// ---------------------------------------------------------------------------------------------
// Pull reader (input already validated)

void Reader::SkipSpace() {
  while (pos_ < s_.size()) {
    char c = s_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos_;
  }
}

// Only white space is consumed, so it may be called repeatedly before a read. Reader's methods
// index the text without bounds checks and rely on it having passed the syntax check; here that
// also means whatever is left after the other cases must be a number.
Reader::Kind Reader::Peek() {
  SkipSpace();
  switch (s_[pos_]) {
    case 'n': return kNull;
    case 'f': return kFalse;
    case 't': return kTrue;
    case '"': return kString;
    case '[': return kArray;
    case '{': return kObject;
    default: return kNumber;
  }
}

// Moves over the word by its length, 5 for false and 4 for true or null. The caller must have seen
// one of these through Peek.
void Reader::ReadLiteral() {
  SkipSpace();
  pos_ += s_[pos_] == 'f' ? 5 : 4;
}

// Returns the digits as written, as a view into the input, so the caller can choose the type to
// parse them as. Collecting by character set is enough because the grammar was checked before.
std::string_view Reader::ReadNumber() {
  SkipSpace();
  size_t start = pos_;
  while (pos_ < s_.size()) {
    char c = s_[pos_];
    if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E') {
      ++pos_;
    } else {
      break;
    }
  }
  return s_.substr(start, pos_ - start);
}

namespace {

// Expects a hex digit; any other character gives a meaningless number.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

char32_t Hex4(std::string_view s, size_t at) {
  char32_t v = 0;
  for (size_t k = 0; k < 4; ++k) v = v * 16 + static_cast<char32_t>(HexValue(s[at + k]));
  return v;
}

// Unescapes the string literal that starts at s[*pos] (the opening quote) into *out.
void Unquote(std::string_view s, size_t* pos, std::string* out) {
  // Text is appended, not assigned, so callers clear the target first. On return *pos is just past
  // the closing quote.
  size_t i = *pos + 1;
  const size_t n = s.size();
  while (true) {
    size_t start = i;
    bool ascii = true;
    while (i < n) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == '"' || c == '\\') break;
      ascii &= c < 0x80;
      ++i;
    }
    std::string_view run = s.substr(start, i - start);
    // Runs between escapes are copied whole. The ASCII flag spares most of them the UTF-8 check,
    // and invalid sequences in the others are replaced.
    if (ascii || utf8::Valid(run)) {
      out->append(run);
    } else {
      out->append(utf8::ReplaceInvalid(run));
    }
    if (s[i] == '"') {
      *pos = i + 1;
      return;
    }
    char e = s[i + 1];
    i += 2;
    switch (e) {
      case 'b': out->push_back('\b'); break;
      case 'f': out->push_back('\f'); break;
      case 'n': out->push_back('\n'); break;
      case 'r': out->push_back('\r'); break;
      case 't': out->push_back('\t'); break;
      case 'u': {
        char32_t r = Hex4(s, i);
        i += 4;
        if (r >= 0xD800 && r < 0xDC00) {
          // A high surrogate must be followed by an escaped low one.
          if (i + 6 <= n && s[i] == '\\' && s[i + 1] == 'u') {
            char32_t lo = Hex4(s, i + 2);
            if (lo >= 0xDC00 && lo < 0xE000) {
              r = 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00);
              i += 6;
            } else {
              r = utf8::kRuneError;
            }
          } else {
            r = utf8::kRuneError;
          }
        } else if (r >= 0xDC00 && r < 0xE000) {
          r = utf8::kRuneError;
        }
        utf8::AppendRune(*out, r);
        break;
      }
      default: out->push_back(e); break;  // '"', '\\', '/'
    }
  }
}

// End of the string literal starting at s[pos]; sets *escaped when it holds escapes or bytes
// that decoding would change.
size_t StringEnd(std::string_view s, size_t pos, bool* plain) {
  // The flag comes out true when the bytes between the quotes are already the decoded text, so the
  // caller may use them as a view. The index returned is just past the closing quote.
  size_t i = pos + 1;
  bool ok = true;
  while (s[i] != '"') {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\\') {
      ok = false;
      i += 2;
      continue;
    }
    // Any non-ASCII byte clears the flag, even in valid UTF-8, because this loop does not check
    // sequences and a broken one would have to be replaced.
    if (c >= 0x80) ok = false;
    ++i;
  }
  *plain = ok;
  return i + 1;
}

}  // namespace

void Reader::ReadString(std::string* out) {
  SkipSpace();
  out->clear();
  Unquote(s_, &pos_, out);
}

void Reader::BeginObject() {
  SkipSpace();
  ++pos_;
  first_ = true;
}

// Returns false after consuming the closing brace, else leaves the reader at the member's value.
// The caller must read or skip that value before asking again, since the next call expects a comma
// or brace.
bool Reader::NextKey(std::string_view* key) {
  SkipSpace();
  if (s_[pos_] == '}') {
    ++pos_;
    first_ = false;
    return false;
  }
  if (s_[pos_] == ',') {
    ++pos_;
    SkipSpace();
  }
  first_ = false;
  bool plain;
  size_t end = StringEnd(s_, pos_, &plain);
  // A plain key is returned as a view into the input. Any other is decoded into key_scratch_,
  // which the next such key overwrites, so a caller that keeps a key must copy it.
  if (plain) {
    *key = s_.substr(pos_ + 1, end - pos_ - 2);
    pos_ = end;
  } else {
    key_scratch_.clear();
    Unquote(s_, &pos_, &key_scratch_);
    *key = key_scratch_;
  }
  SkipSpace();
  ++pos_;  // ':'
  return true;
}

void Reader::BeginArray() {
  SkipSpace();
  ++pos_;
  first_ = true;
}

// Works like NextKey: false means the closing bracket has been consumed, and true leaves the
// reader before an element, which must be read or skipped before the next call.
bool Reader::NextElement() {
  SkipSpace();
  if (s_[pos_] == ']') {
    ++pos_;
    first_ = false;
    return false;
  }
  if (s_[pos_] == ',') ++pos_;
  first_ = false;
  return true;
}

void Reader::SkipValue() {
  SkipSpace();
  char c = s_[pos_];
  if (c == '"') {
    bool plain;
    pos_ = StringEnd(s_, pos_, &plain);
    return;
  }
  if (c == '{' || c == '[') {
    // Count brackets outside strings; the input is known to be well formed.
    int depth = 0;
    do {
      char d = s_[pos_];
      if (d == '"') {
        bool plain;
        pos_ = StringEnd(s_, pos_, &plain);
        // In a do-while loop this goes to the condition, which holds: a string met here is inside
        // at least one open bracket.
        continue;
      }
      if (d == '{' || d == '[') ++depth;
      if (d == '}' || d == ']') --depth;
      ++pos_;
    } while (depth > 0);
    return;
  }
  if (c == 't' || c == 'f' || c == 'n') {
    ReadLiteral();
    return;
  }
  ReadNumber();
}

// The view starts at the value's first byte and ends at its last, without the white space around
// it, and lasts as long as the input does.
std::string_view Reader::RawValue() {
  SkipSpace();
  size_t start = pos_;
  SkipValue();
  return s_.substr(start, pos_ - start);
}

// ---------------------------------------------------------------------------------------------
// Decoder

std::string_view Decoder::Describe() {
  // Peeks only, leaving the value for TypeMismatch to skip.
  switch (r.Peek()) {
    case Reader::kNull: return "null";
    case Reader::kFalse:
    case Reader::kTrue: return "bool";
    case Reader::kNumber: return "number";
    case Reader::kString: return "string";
    case Reader::kArray: return "array";
    case Reader::kObject: return "object";
  }
  return "value";
}

// Builds the text for the first error only, but moves past the offending value every time, so
// decoding can go on with the next member. With path keys a and b, and T as the last entry's type
// name, the text reads "into Go struct field T.a.b of type ...".
void Decoder::TypeMismatch(std::string_view what, std::string_view type_name) {
  if (!error_) {
    std::string text = "json: cannot unmarshal " + std::string(what);
    if (path.empty()) {
      text += " into Go value of type " + std::string(type_name);
    } else {
      text += " into Go struct field " + std::string(path.back().type_name) + ".";
      for (size_t i = 0; i < path.size(); ++i) {
        if (i) text += ".";
        text += path[i].key;
      }
      text += " of type " + std::string(type_name);
    }
    error_ = Error(std::move(text));
  }
  // The value has not been consumed when the mismatch is found on its kind; numbers that
  // were read already leave the reader past them, where skipping would eat the next token.
  if (what.substr(0, 7) != "number ") r.SkipValue();
}

void Decoder::Fail(Error err) {
  if (!error_) error_ = std::move(err);
}

namespace internal {

// Writes *s when signed and *u when unsigned, and neither on failure. The whole text must be used
// up, so "1.5" and "1e3" fail because from_chars stops early.
bool ParseInteger(std::string_view text, int64_t min, uint64_t max, bool is_signed, int64_t* s,
                  uint64_t* u) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (is_signed) {
    int64_t v;
    auto res = std::from_chars(first, last, v);
    if (res.ec != std::errc() || res.ptr != last) return false;
    // The upper limit is unsigned so one parameter serves both branches. Only positive values are
    // cast for the comparison, as a negative one would turn into a huge number.
    if (v < min || (v > 0 && static_cast<uint64_t>(v) > max)) return false;
    *s = v;
    return true;
  }
  uint64_t v;
  // from_chars takes no minus sign for an unsigned type, so "-1" is refused here rather than
  // wrapped round.
  auto res = std::from_chars(first, last, v);
  if (res.ec != std::errc() || res.ptr != last || v > max) return false;
  *u = v;
  return true;
}

bool ParseFloatLiteral(std::string_view text, int bits, double* out) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // Parsed directly as a float: going through double would round twice and could land on a
  // neighbouring value. It also makes 1e39, beyond float's range, fail.
  if (bits == 32) {
    float f;
    auto res = std::from_chars(first, last, f);
    if (res.ec != std::errc() || res.ptr != last) return false;
    *out = f;
    return true;
  }
  double d;
  auto res = std::from_chars(first, last, d);
  if (res.ec != std::errc() || res.ptr != last) return false;
  *out = d;
  return true;
}

void DecodeString(std::string& v, Decoder& d) {
  Reader::Kind kind = d.r.Peek();
  // A null is consumed and leaves v with the value it had.
  if (kind == Reader::kNull) {
    d.r.ReadLiteral();
    return;
  }
  if (kind != Reader::kString) {
    d.TypeMismatch(d.Describe(), "string");
    return;
  }
  d.r.ReadString(&v);
}

namespace {

bool IsASCII(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Folds only A to Z, by adding 32, and so is right only when both sides are ASCII; FindField
// checks that.
bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// Returns the index of the matching key or -1. Exact matches are looked for through the whole list
// first, so with keys "ID" and "id" the name "id" gives 1, not 0. Without an exact match the first
// key equal under folding wins.
int FindField(const std::vector<std::string_view>& keys, std::string_view key, bool exact) {
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return static_cast<int>(i);
  }
  if (exact) return -1;
  // Keys of replies are mostly ASCII and mostly unknown to the record: compare those
  // without the Unicode tables. Only a key with other characters (which may fold to ASCII,
  // like the Kelvin sign) needs full simple folding.
  bool ascii = IsASCII(key);
  for (size_t i = 0; i < keys.size(); ++i) {
    if (ascii && IsASCII(keys[i]) ? EqualFoldASCII(keys[i], key)
                                  : unicode::EqualFold(keys[i], key)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

namespace {

// Walks one value, refusing an object that names a member twice. Keys compare as decoded, so
// "a" and "\u0061" are the same name. The open containers are kept in the heap, not on the
// call stack (see the syntax check).
Status CheckMembers(Reader& r) {
  struct Open {
    bool object;
    // Holds copies of the names, since the key view from NextKey may point to a buffer that is
    // reused. Each object has its own set, so {"a":{"a":1}} is accepted.
    std::set<std::string, std::less<>> seen;
  };
  std::vector<Open> open;
  // Reads the start of one value: a container is opened, anything else skipped.
  auto enter = [&] {
    switch (r.Peek()) {
      case Reader::kObject:
        r.BeginObject();
        open.push_back({true, {}});
        return;
      case Reader::kArray:
        r.BeginArray();
        open.push_back({false, {}});
        return;
      default: r.SkipValue();
    }
  };
  enter();
  while (!open.empty()) {
    // This reference must not be used after enter(), which may push onto the vector and move its
    // elements.
    Open& top = open.back();
    if (!top.object) {
      if (r.NextElement()) {
        enter();
      } else {
        open.pop_back();
      }
      continue;
    }
    std::string_view key;
    if (!r.NextKey(&key)) {
      open.pop_back();
      continue;
    }
    if (!top.seen.emplace(key).second) {
      return Error("json: duplicate member name " + strconv::Quote(key));
    }
    enter();
  }
  return {};
}

}  // namespace

Status CheckStrict(std::string_view validated) {
  // Has to come before the member check. The reader replaces broken bytes with U+FFFD, so two
  // different invalid names could decode to the same text and be reported as duplicates.
  if (!utf8::Valid(validated)) return Error("json: invalid UTF-8 within string");
  Reader r(validated);
  return CheckMembers(r);
}

// Expects valid JSON without white space between tokens, because anything it does not recognise is
// copied as it stands. The prefix goes after each line break, not before the first line.
std::string Indent(std::string_view compact, std::string_view prefix, std::string_view indent) {
  std::string out;
  out.reserve(compact.size() * 2);
  size_t depth = 0;
  // An opening bracket's line break waits for its first element, so that an empty object or
  // array stays {} or [].
  bool need_indent = false;
  auto newline = [&] {
    out += '\n';
    out += prefix;
    for (size_t i = 0; i < depth; ++i) out += indent;
  };
  for (size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    // The first byte inside a bracket decides. For {"a":[]} the quote raises the depth to 1 and
    // starts a line, while the ']' after '[' leaves the flag set and so joins up as [].
    if (need_indent && c != '}' && c != ']') {
      need_indent = false;
      depth++;
      newline();
    }
    switch (c) {
      case '"': {
        // A string is copied whole; an escaped quote does not end it.
        size_t end = i + 1;
        while (end < compact.size() && compact[end] != '"') end += compact[end] == '\\' ? 2 : 1;
        out.append(compact.substr(i, end + 1 - i));
        // Leaves i on the closing quote; the loop's own increment moves past it. Copying strings
        // whole keeps brackets, commas and colons inside them from being laid out.
        i = end;
        break;
      }
      case '{':
      case '[':
        out += c;
        need_indent = true;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':':
        out += ": ";
        break;
      case '}':
      case ']':
        if (need_indent) {
          need_indent = false;  // empty: stays on one line
        } else {
          depth--;
          newline();
        }
        out += c;
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string UnknownFieldText(std::string_view key) {
  std::string quoted;
  AppendString(quoted, key, false);
  return "json: unknown field " + quoted;
}

}  // namespace internal

// A null leaves v unchanged. Any other kind is reported and skipped, also without touching v.
void Codec<bool>::Decode(bool& v, Decoder& d) {
  Reader::Kind kind = d.r.Peek();
  if (kind == Reader::kNull) {
    d.r.ReadLiteral();
    return;
  }
  if (kind != Reader::kTrue && kind != Reader::kFalse) {
    d.TypeMismatch(d.Describe(), "bool");
    return;
  }
  v = kind == Reader::kTrue;
  d.r.ReadLiteral();
}

void Codec<Time>::Encode(const Time& v, Writer& w) {
  int64_t year = v.Year();
  // RFC 3339 writes the year with exactly four digits, so years outside 0 to 9999 have no valid
  // text. Null takes the value's place in the output.
  if (year < 0 || year > 9999) {
    w.Fail(Error(
        "json: error calling MarshalJSON for type time.Time: Time.MarshalJSON: year outside of "
        "range [0,9999]"));
    w.Null();
    return;
  }
  w.String(v.FormatRFC3339Nano());
}

void Codec<Time>::Decode(Time& v, Decoder& d) {
  Reader::Kind kind = d.r.Peek();
  if (kind == Reader::kNull) {
    d.r.ReadLiteral();
    return;
  }
  if (kind != Reader::kString) {
    // Fail only records the error and does not move the reader, so the value has to be skipped
    // here.
    d.r.SkipValue();
    d.Fail(Error("Time.UnmarshalJSON: input is not a JSON string"));
    return;
  }
  std::string text;
  d.r.ReadString(&text);
  auto t = Time::ParseRFC3339(text);
  if (!t.Ok()) {
    // The string has already been read, so nothing needs skipping, and v keeps its old time.
    d.Fail(t.Err());
    return;
  }
  v = *t;
}

// ---------------------------------------------------------------------------------------------
// Value

namespace {
// The accessors below return references, so a value of another kind needs lasting empty objects to
// refer to.
const std::string kEmptyString;
const Value::Array kNoElements;
const Value::Object kEmptyObject;
}  // namespace

// Copying, comparing, encoding and freeing walk a value with the pending parts on a stack in
// the heap, never by recursion: a parsed document may nest as deeply as the syntax check
// allows, and these run on threads with small stacks.

Value::Value(const Value& o)
    : kind_(o.kind_), bool_(o.bool_), is_int_(o.is_int_), int_(o.int_), double_(o.double_) {
  // Makes a deep copy: strings, arrays and objects get storage of their own, so changing the copy
  // does not reach the original. Each pair on the stack is a source and a target whose scalars are
  // already set and whose contents are still to be filled.
  std::vector<std::pair<const Value*, Value*>> pending{{&o, this}};
  while (!pending.empty()) {
    auto [from, to] = pending.back();
    pending.pop_back();
    if (from->string_) to->string_ = std::make_shared<std::string>(*from->string_);
    if (from->array_) {
      to->array_ = std::make_shared<Array>();
      // Needed for correctness, not only speed: pointers to the slots wait on the stack, and a
      // reallocation during emplace_back would leave them dangling.
      to->array_->reserve(from->array_->size());
      for (const Value& e : *from->array_) {
        Value& slot = to->array_->emplace_back();
        slot.CopyScalars(e);
        pending.emplace_back(&e, &slot);
      }
    }
    if (from->object_) {
      to->object_ = std::make_shared<Object>();
      for (const auto& [k, e] : *from->object_) {
        // Members are met in the order the source holds them, so each one belongs at the end and
        // the hint fits.
        Value& slot = to->object_->emplace_hint(to->object_->end(), k, Value())->second;
        slot.CopyScalars(e);
        pending.emplace_back(&e, &slot);
      }
    }
  }
}

// Leaves the string, array and object pointers alone; the copy constructor fills those in when it
// reaches the slot.
void Value::CopyScalars(const Value& o) {
  kind_ = o.kind_;
  bool_ = o.bool_;
  is_int_ = o.is_int_;
  int_ = o.int_;
  double_ = o.double_;
}

Value::~Value() {
  // Plain values and strings have nothing nested and end here. This also stops the recursion: a
  // value emptied by release below takes this exit.
  if (!array_ && !object_) return;
  // Children that hold containers of their own are moved out before their parent's list is
  // freed, so that no destructor runs more than one level deep.
  std::vector<Value> pending;
  auto release = [&pending](Value& v) {
    // Children may be taken only from storage that no other Value shares. With other owners,
    // dropping the pointer just lowers the count.
    if (v.array_ && v.array_.use_count() == 1) {
      for (Value& e : *v.array_) {
        if (e.array_ || e.object_) pending.push_back(std::move(e));
      }
    }
    if (v.object_ && v.object_.use_count() == 1) {
      for (auto& [k, e] : *v.object_) {
        if (e.array_ || e.object_) pending.push_back(std::move(e));
      }
    }
    v.array_.reset();
    v.object_.reset();
  };
  release(*this);
  while (!pending.empty()) {
    // Taken out before release, which pushes onto the same vector and could move an element still
    // in it.
    Value v = std::move(pending.back());
    pending.pop_back();
    release(v);
  }
}

Value& Value::operator=(const Value& o) {
  if (this != &o) {
    // The copy is finished before the old contents go, so assigning a value one of its own members
    // works, as in v = v.AsArray()[0].
    Value copy(o);
    *this = std::move(copy);
  }
  return *this;
}

int64_t Value::AsInt() const {
  if (kind_ != Kind::kNumber) return 0;
  if (is_int_) return int_;
  if (std::isnan(double_)) return 0;
  // The constant is 2^63 as a double. Converting a value outside int64's range is undefined in
  // C++, so such values are clamped to the nearest limit first.
  if (double_ >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (double_ <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(double_);
}

const std::string& Value::AsString() const {
  return kind_ == Kind::kString ? *string_ : kEmptyString;
}
const Value::Array& Value::AsArray() const {
  return kind_ == Kind::kArray ? *array_ : kNoElements;
}
const Value::Object& Value::AsObject() const {
  return kind_ == Kind::kObject ? *object_ : kEmptyObject;
}

// A value of another kind is replaced by an empty array, losing what it held. MutableObject does
// the same with an empty object.
Value::Array& Value::MutableArray() {
  if (kind_ != Kind::kArray) *this = Value(Array{});
  return *array_;
}

Value::Object& Value::MutableObject() {
  if (kind_ != Kind::kObject) *this = Value(Object{});
  return *object_;
}

// Reading through this changes the value: a missing key is added as null, and anything but an
// object becomes one. Find looks a key up without either effect.
Value& Value::operator[](std::string_view key) {
  Object& o = MutableObject();
  auto it = o.find(key);
  if (it == o.end()) it = o.emplace(std::string(key), Value()).first;
  return it->second;
}

// Null means either that the key is missing or that this is not an object. A member holding JSON
// null gives a pointer to that member instead.
const Value* Value::Find(std::string_view key) const {
  if (kind_ != Kind::kObject) return nullptr;
  auto it = object_->find(key);
  return it == object_->end() ? nullptr : &it->second;
}

bool Value::operator==(const Value& o) const {
  std::vector<std::pair<const Value*, const Value*>> pending{{this, &o}};
  while (!pending.empty()) {
    auto [a, b] = pending.back();
    pending.pop_back();
    if (a->kind_ != b->kind_) return false;
    switch (a->kind_) {
      case Kind::kNull: break;
      case Kind::kBool:
        if (a->bool_ != b->bool_) return false;
        break;
      case Kind::kNumber:
        // Two integers compare as int64, which keeps neighbours above 2^53 apart where doubles
        // would merge them. If either is a float the doubles are compared, so NaN differs even
        // from itself.
        if (a->is_int_ && b->is_int_ ? a->int_ != b->int_ : a->double_ != b->double_) return false;
        break;
      case Kind::kString:
        if (*a->string_ != *b->string_) return false;
        break;
      case Kind::kArray:
        if (a->array_->size() != b->array_->size()) return false;
        for (size_t i = 0; i < a->array_->size(); ++i) {
          pending.emplace_back(&(*a->array_)[i], &(*b->array_)[i]);
        }
        break;
      case Kind::kObject: {
        // Equal sizes let the loop below advance both iterators while testing only one for the
        // end. Both objects are walked in step, so the names must match position by position.
        if (a->object_->size() != b->object_->size()) return false;
        auto j = b->object_->begin();
        for (auto i = a->object_->begin(); i != a->object_->end(); ++i, ++j) {
          if (i->first != j->first) return false;
          pending.emplace_back(&i->second, &j->second);
        }
        break;
      }
    }
  }
  return true;
}

void Value::Encode(Writer& w) const {
  // Each open container with the index of its next member.
  struct Open {
    const Value* v;
    size_t next;
    // Objects use this iterator and arrays use the index; the other field stays idle.
    Object::const_iterator member;
  };
  std::vector<Open> open;
  const Value* v = this;
  while (true) {
    switch (v->kind_) {
      case Kind::kNull: w.Null(); break;
      case Kind::kBool: w.Bool(v->bool_); break;
      case Kind::kNumber:
        if (v->is_int_) {
          w.Int(v->int_);
        } else {
          w.Float(v->double_);
        }
        break;
      case Kind::kString: w.String(*v->string_); break;
      case Kind::kArray:
        w.BeginArray();
        open.push_back({v, 0, {}});
        break;
      case Kind::kObject:
        w.BeginObject();
        open.push_back({v, 0, v->object_->begin()});
        break;
    }
    // The next member to write, closing the containers that end here.
    v = nullptr;
    // Picks the next value to write. When a container runs out it is closed and its parent is
    // asked, so one pass may write several closing brackets. With nothing left open v stays null
    // and the walk is over.
    while (!v && !open.empty()) {
      Open& top = open.back();
      if (top.v->kind_ == Kind::kArray) {
        if (top.next < top.v->array_->size()) {
          v = &(*top.v->array_)[top.next++];
        } else {
          w.EndArray();
          open.pop_back();
        }
      } else if (top.member != top.v->object_->end()) {
        w.Key(top.member->first);
        // A map node's address is stable and the tree is not changed during the walk, so v may
        // point straight into it.
        v = &top.member->second;
        ++top.member;
      } else {
        w.EndObject();
        open.pop_back();
      }
    }
    if (!v) return;
  }
}

// Containers are filled in place, with the open ones on a stack in the heap rather than the call
// stack: a document from outside may nest as deeply as the syntax check allows.
void Value::Decode(Decoder& d) {
  // The pointers stay valid because a container gains no element while a child of it is open, and
  // so cannot move that child.
  std::vector<Value*> open;  // innermost last; only the innermost one grows
  Value* target = this;
  while (target) {
    switch (d.r.Peek()) {
      case Reader::kNull:
        d.r.ReadLiteral();
        *target = Value();
        break;
      case Reader::kFalse:
      case Reader::kTrue: {
        bool v = d.r.Peek() == Reader::kTrue;
        d.r.ReadLiteral();
        *target = Value(v);
        break;
      }
      case Reader::kNumber: {
        std::string_view text = d.r.ReadNumber();
        int64_t i;
        uint64_t u;
        double v;
        // "-0" stays a float so that its sign survives.
        if (text.find_first_of(".eE") == std::string_view::npos && text != "-0" &&
            internal::ParseInteger(text, std::numeric_limits<int64_t>::min(),
                                   std::numeric_limits<int64_t>::max(), true, &i, &u)) {
          *target = Value(i);
        } else if (internal::ParseFloatLiteral(text, 64, &v)) {
          *target = Value(v);
        } else {
          // Reached when the number fits no double, such as 1e400. An integer too large for int64,
          // such as 9223372036854775808, has already been kept as a double. The "number " prefix
          // tells TypeMismatch that the reader is past the value.
          d.TypeMismatch("number " + std::string(text), "float64");
        }
        break;
      }
      case Reader::kString: {
        std::string s;
        d.r.ReadString(&s);
        *target = Value(std::move(s));
        break;
      }
      case Reader::kArray:
        d.r.BeginArray();
        *target = Value(Array{});
        open.push_back(target);
        break;
      case Reader::kObject:
        d.r.BeginObject();
        *target = Value(Object{});
        open.push_back(target);
        break;
    }
    // The next member to read, closing the containers that end here.
    target = nullptr;
    while (!target && !open.empty()) {
      Value* c = open.back();
      std::string_view key;
      // Each call either moves to the next member or consumes the closing bracket, in which case
      // the container is done and its parent is tried next.
      if (c->kind_ == Kind::kArray ? !d.r.NextElement() : !d.r.NextKey(&key)) {
        open.pop_back();
      } else if (c->kind_ == Kind::kArray) {
        // Growing the array may move earlier elements, but those are complete and no pointer to
        // them is held.
        target = &c->array_->emplace_back();
      } else {
        // The key is copied because its view may point to the reader's scratch buffer. When a name
        // repeats, the last one wins: {"a":1,"a":2} ends with 2, the earlier value being dropped
        // before the new one is read.
        target = &c->object_->insert_or_assign(std::string(key), Value()).first->second;
      }
    }
  }
}

Result<Value> Value::Parse(std::string_view data) {
  Value v;
  BASE_TRY(Unmarshal(data, v));
  return v;
}

Result<std::string> Value::Marshal(bool escape_html) const {
  return json::Marshal(*this, EncodeOptions{escape_html});
}

}  // namespace base::json
