// The ICU message format: literal text with placeholders for arguments, plural and ordinal
// selection with "#" for the number, keyword selection, and number, date and time arguments
// with a style. parseMessage turns a source text into a tree; format walks it with argument
// values for a locale.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "kivo/i18n/cldr.h"

namespace kivo::i18n {

enum class nodeKind : uint8_t {
  text = 0,
  simple = 1,
  pound = 2,
  number = 3,
  date = 4,
  time = 5,
  plural = 6,
  selectordinal = 7,
  select = 8,
};

struct msgCase;

struct node {
  nodeKind kind = nodeKind::text;
  std::string text;   // literal text, or the argument name
  std::string style;  // number, date and time arguments
  int64_t offset = 0;  // plural and selectordinal arguments
  std::vector<msgCase> cases;
};

struct msgCase {
  std::string key;  // a plural category, "=" and a number, or a select keyword
  Operands exact;   // operands of an exact-value key
  std::vector<node> nodes;
};

// A point in time with the UTC offset it is shown in.
using Time = base::Time;

// An argument value. Numbers carry their kind: native integers and floats are written in their
// shortest form with the locale's default fraction digits, while decimal strings and Operands
// are exact and keep their fraction digits.
class Value {
 public:
  enum class Kind { Absent, Bool, String, Int, Uint, Float32, Float64, Operands, Time, Error,
                    Stringer, Other };

  Value() = default;
  Value(bool b) : kind_(Kind::Bool), v_(b) {}
  Value(const char* s) : kind_(Kind::String), v_(std::string(s)) {}
  Value(std::string s) : kind_(Kind::String), v_(std::move(s)) {}
  Value(std::string_view s) : kind_(Kind::String), v_(std::string(s)) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  Value(T n) {
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::Int;
      v_ = static_cast<int64_t>(n);
    } else {
      kind_ = Kind::Uint;
      v_ = static_cast<uint64_t>(n);
    }
  }
  Value(float f) : kind_(Kind::Float32), v_(static_cast<double>(f)) {}
  Value(double f) : kind_(Kind::Float64), v_(f) {}
  Value(const Operands& o) : kind_(Kind::Operands), v_(o) {}
  Value(const Time& t) : kind_(Kind::Time), v_(t) {}
  Value(const base::Error& e) : kind_(Kind::Error), v_(e.Text()) {}
  // A value with its own string form, shown as that form.
  static Value Stringer(std::string s) { return Value(Kind::Stringer, std::move(s)); }
  // Any other value, shown in the given printed form.
  static Value Other(std::string printed) { return Value(Kind::Other, std::move(printed)); }

  Kind kind() const { return kind_; }
  bool boolean() const { return std::get<bool>(v_); }
  const std::string& str() const { return std::get<std::string>(v_); }
  int64_t i64() const { return std::get<int64_t>(v_); }
  uint64_t u64() const { return std::get<uint64_t>(v_); }
  double f64() const { return std::get<double>(v_); }
  const Operands& operands() const { return std::get<Operands>(v_); }
  const Time& time() const { return std::get<Time>(v_); }

 private:
  Value(Kind k, std::string s) : kind_(k), v_(std::move(s)) {}
  Kind kind_ = Kind::Absent;
  std::variant<std::monostate, bool, std::string, int64_t, uint64_t, double, Operands, Time> v_;
};

// Argument values by name ("app", "n", "0").
using Args = std::map<std::string, Value, std::less<>>;

// A parse failure: the whole source, the byte offset where the fault was seen, and what it is.
struct SyntaxError {
  std::string Message;
  int Offset = 0;
  std::string Err;
  // "i18n: <Err> at offset <Offset> of <quoted Message>"
  std::string Error() const;
};

class Message {
 public:
  const std::string& String() const { return source; }
  // The text for `numberLocale` (numbers, dates, pseudo-localisation) with plural categories
  // of `language`. Never fails: a missing argument shows as "{name}".
  std::string format(std::string_view numberLocale, std::string_view language,
                     const Args* args) const;

  std::string source;
  std::vector<node> nodes;
};

// Parses a message; a failure's error carries a SyntaxError payload (base::Error::As).
base::Result<Message> parseMessage(std::string_view source);

// ---- pieces of formatting, exposed for their tests ----

struct numberText {
  std::string text;  // decimal text such as -1234.50
  bool exact = false;
};
// The decimal text of a number value; fails with "not a number" for anything else.
base::Result<numberText> toNumber(const Value& v);
std::string valueString(std::string_view locale, const Value& v);
std::string selectKey(const Value& v);
// An optional "-", digits, optionally "." and digits.
bool isDecimal(std::string_view text);
std::string formatNumber(std::string_view locale, std::string_view text, bool exact,
                         std::string_view style);
// The number less a non-negative offset, computed on the decimal digits.
numberText minus(const numberText& n, int64_t offset);
// The operands that decide the plural category of a number as it is shown.
Operands shownOperands(const numberText& n);
// RFC 3339 with whole seconds and the numeric offset ("Z" for UTC).
std::string formatTime(std::string_view locale, const Time& t, std::string_view kind,
                       std::string_view style);

}  // namespace kivo::i18n
