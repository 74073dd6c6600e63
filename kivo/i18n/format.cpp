// Message formatting: walks a parsed message with argument values for a locale.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/strings.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "kivo/i18n/message.h"
#include "kivo/i18n/number.h"
#include "kivo/i18n/plural.h"
#include "kivo/i18n/pseudo.h"

namespace kivo::i18n {
namespace {

// Kept as a template so that a float is written with the shortest digits that identify it as a
// float: 0.1f gives "0.1", where the same value widened to double would give a long tail. The
// fixed format avoids exponents, which isDecimal refuses.
template <class F>
std::string shortestFixed(F f) {
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

// Digit-string arithmetic on non-negative integers written without leading zeros.
int compareDigits(std::string_view a, std::string_view b) {
  // Without leading zeros the longer string is the larger number, and at equal length text order
  // is numeric order.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

std::string addDigits(std::string_view a, std::string_view b) {
  std::string out;
  int carry = 0;
  // Runs from the last digit to the first and once more for a remaining carry, so 99 + 1 yields 0,
  // 0, 1 and is reversed to 100.
  for (size_t i = 0; i < std::max(a.size(), b.size()) || carry; i++) {
    int d = carry;
    if (i < a.size()) d += a[a.size() - 1 - i] - '0';
    if (i < b.size()) d += b[b.size() - 1 - i] - '0';
    out.push_back(static_cast<char>('0' + d % 10));
    carry = d / 10;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// a - b for a >= b.
std::string subDigits(std::string_view a, std::string_view b) {
  std::string out;
  int borrow = 0;
  // Digits come out lowest first: 1000 - 1 gives 9, 9, 9, 0, and the top zero is dropped before
  // reversing. With a < b the last borrow would be lost, so callers compare first.
  for (size_t i = 0; i < a.size(); i++) {
    int d = a[a.size() - 1 - i] - '0' - borrow;
    if (i < b.size()) d -= b[b.size() - 1 - i] - '0';
    borrow = d < 0;
    if (d < 0) d += 10;
    out.push_back(static_cast<char>('0' + d));
  }
  while (out.size() > 1 && out.back() == '0') out.pop_back();
  std::reverse(out.begin(), out.end());
  return out;
}

// An empty or all-zero string becomes "0", which keeps the form compareDigits relies on.
std::string stripZeros(std::string_view s) {
  size_t nz = s.find_first_not_of('0');
  return nz == std::string_view::npos ? "0" : std::string(s.substr(nz));
}

// What "#" stands for inside a plural case: the number after the offset, or the raw argument when
// it isn't numeric. The value is borrowed from the argument map.
struct pluralContext {
  bool numeric = false;
  numberText number;
  const Value* value = nullptr;
};

// Holds the state of one formatting call. The walk appends to out_, and run may move that string
// away, so an instance serves a single run.
class formatter {
 public:
  formatter(std::string_view numberLocale, std::string_view language, const Args* args)
      : locale_(numberLocale), lang_(language), args_(args), pseudo_(pseudoFor(numberLocale)) {
    // A pseudo locale takes over the language too, so plural categories follow it instead of the
    // message's own language.
    if (pseudo_) lang_ = locale_;
  }

  std::string run(const std::vector<node>& nodes) {
    walk(nodes, nullptr);
    // Wrapping comes after the walk because it needs the finished text.
    return pseudo_ ? pseudo_->wrap(out_) : std::move(out_);
  }

 private:
  // Argument values take this path rather than the one for literal text, so a pseudo locale
  // doesn't accent them.
  void placeholder(std::string_view text) {
    if (pseudo_) out_.append(pseudo_->placeholder(text));
    else out_.append(text);
  }

  // A null argument map behaves like an empty one. The pointer returned refers into the caller's
  // map.
  const Value* arg(const std::string& name) const {
    if (!args_) return nullptr;
    auto it = args_->find(name);
    return it == args_->end() ? nullptr : &it->second;
  }

  // Appends the nodes in order and recurses into the chosen case. A null ctx means no plural
  // encloses the nodes, and "#" is then plain text.
  void walk(const std::vector<node>& nodes, const pluralContext* ctx) {
    for (const node& n : nodes) {
      switch (n.kind) {
        case nodeKind::text:
          if (pseudo_) out_.append(pseudo_->text(n.text));
          else out_.append(n.text);
          continue;
        case nodeKind::pound:
          if (!ctx) {
            out_.push_back('#');
          } else if (ctx->numeric) {
            placeholder(formatNumber(locale_, ctx->number.text, ctx->number.exact, ""));
          } else {
            placeholder(valueString(locale_, *ctx->value));
          }
          continue;
        default:
          break;
      }
      // The kinds left at this point carry an argument name in n.text. Looking it up before the
      // second switch makes a missing argument print as its name in braces, even for a plural:
      // "{n, plural, ...}" gives "{n}".
      const Value* v = arg(n.text);
      if (!v) {
        out_.append("{").append(n.text).append("}");
        continue;
      }
      switch (n.kind) {
        case nodeKind::simple:
          placeholder(valueString(locale_, *v));
          break;
        case nodeKind::number:
          if (auto num = toNumber(*v); num.Ok()) {
            placeholder(formatNumber(locale_, num->text, num->exact, n.style));
          } else {
            // An argument that isn't a number still appears as it reads, so "12 apples" passes
            // through a number placeholder unchanged.
            placeholder(valueString(locale_, *v));
          }
          break;
        case nodeKind::date:
        case nodeKind::time:
          if (v->kind() == Value::Kind::Time) {
            placeholder(formatTime(locale_, v->time(), n.kind == nodeKind::date ? "date" : "time", n.style));
          } else {
            placeholder(valueString(locale_, *v));
          }
          break;
        case nodeKind::plural:
        case nodeKind::selectordinal:
          plural(n, *v);
          break;
        case nodeKind::select: {
          std::string key = selectKey(*v);
          const msgCase* chosen = nullptr;
          for (const auto& c : n.cases) {
            if (c.key == key) {
              chosen = &c;
              break;
            }
          }
          if (!chosen) chosen = other(n);
          // Hands on ctx, so a pound node in here would print the enclosing plural's number. When
          // neither the key nor "other" is present, nothing is written.
          if (chosen) walk(chosen->nodes, ctx);
          break;
        }
        default:
          break;
      }
    }
  }

  static const msgCase* other(const node& n) {
    for (const auto& c : n.cases) {
      if (c.key == "other") return &c;
    }
    return nullptr;
  }

  // Explicit "=" cases are tested on the value as given, categories on the value minus the offset.
  // With offset 1, an argument of 1 picks "=1", while 2 becomes 1 and picks "one", and "#" prints
  // 1.
  void plural(const node& n, const Value& v) {
    auto num = toNumber(v);
    if (!num.Ok()) {
      pluralContext ctx;
      ctx.value = &v;
      // Without a number there is no category, so "other" is used and "#" prints the argument's
      // own text.
      if (const msgCase* c = other(n)) walk(c->nodes, &ctx);
      return;
    }
    const msgCase* chosen = nullptr;
    // Operands carry no sign, so without this check -1 would match "=1".
    if (num->text[0] != '-') {
      if (auto ops = parseOperands(num->text); ops.Ok()) {
        for (const auto& c : n.cases) {
          // V and F are left out so that "1.00" matches "=1". W is needed beside T: 1.5 and 1.05
          // both have T 5, but W is 1 and 2.
          if (!c.key.empty() && c.key[0] == '=' && c.exact.I == ops->I && c.exact.T == ops->T &&
              c.exact.W == ops->W) {
            chosen = &c;
            break;
          }
        }
      }
    }
    // Computed even when an "=" case was chosen, since a "#" inside that case also prints the
    // reduced number.
    numberText shown = minus(*num, n.offset);
    if (!chosen) {
      Operands o = shownOperands(shown);
      Plural p = n.kind == nodeKind::plural ? PluralCategory(lang_, o) : OrdinalCategory(lang_, o);
      std::string_view name = String(p);
      for (const auto& c : n.cases) {
        if (c.key == name) {
          chosen = &c;
          break;
        }
      }
      if (!chosen) chosen = other(n);
    }
    pluralContext ctx;
    ctx.numeric = true;
    ctx.number = std::move(shown);
    if (chosen) walk(chosen->nodes, &ctx);
  }

  std::string locale_;
  std::string lang_;
  const Args* args_;
  std::unique_ptr<pseudoMethod> pseudo_;
  std::string out_;
};

}  // namespace

// Accepts an optional minus, digits, and a point only with digits on both sides. This is stricter
// than parseOperands, which takes ".5" and exponents. Text that passes is never empty, so minus
// can read its first character.
bool isDecimal(std::string_view s) {
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  size_t i = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') i++;
  if (i == 0) return false;
  if (i == s.size()) return true;
  if (s[i] != '.') return false;
  size_t j = i + 1;
  while (j < s.size() && s[j] >= '0' && s[j] <= '9') j++;
  return j > i + 1 && j == s.size();
}

// Sets exact for strings and operands, whose written fraction digits count: "1.0" stays distinct
// from 1. Integers and floats are not exact, and their fraction follows the locale's pattern.
base::Result<numberText> toNumber(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Int:
      return numberText{std::to_string(v.i64()), false};
    case Value::Kind::Uint:
      return numberText{std::to_string(v.u64()), false};
    case Value::Kind::Float32:
    case Value::Kind::Float64: {
      double f = v.f64();
      if (!std::isfinite(f)) break;
      // Narrowing back to float before printing brings back the short digits of the original
      // value.
      if (v.kind() == Value::Kind::Float32) return numberText{shortestFixed(static_cast<float>(f)), false};
      return numberText{shortestFixed(f), false};
    }
    case Value::Kind::String: {
      std::string_view s = base::strings::TrimSpace(v.str());
      if (isDecimal(s)) return numberText{std::string(s), true};
      break;
    }
    case Value::Kind::Operands: {
      const Operands& o = v.operands();
      std::string text = std::to_string(o.I >= kLargeMarker ? o.I - kLargeMarker : o.I);
      if (o.V > 0) {
        std::string f = std::to_string(o.F % kLargeMarker);
        // F is an integer and has lost its leading zeros: with V 2 and F 5 the fraction must read
        // "05".
        if (static_cast<int>(f.size()) < o.V) f.insert(0, static_cast<size_t>(o.V) - f.size(), '0');
        text += "." + f;
      }
      return numberText{std::move(text), true};
    }
    default:
      break;
  }
  return base::Error("not a number");
}

std::string formatTime(std::string_view, const Time& t, std::string_view, std::string_view) {
  // No date formatter is installed: times read as RFC 3339 seconds in their own offset.
  return t.Format("2006-01-02T15:04:05Z07:00");
}

// Text of a value used without a style. Strings come back untouched, so "1234.50" is not grouped
// here, though a number placeholder would print 1,234.50 in English.
std::string valueString(std::string_view locale, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Absent:
      return std::string();
    case Value::Kind::Bool:
      return v.boolean() ? "true" : "false";
    case Value::Kind::Time:
      return formatTime(locale, v.time(), "datetime", "short");
    case Value::Kind::String:
    case Value::Kind::Error:
    case Value::Kind::Stringer:
    case Value::Kind::Other:
      return v.str();
    default:
      break;
  }
  if (auto n = toNumber(v); n.Ok()) return formatNumber(locale, n->text, n->exact, "");
  // NaN and the infinities have no digits to format; they read as the locale writes them.
  if (v.kind() == Value::Kind::Float32 || v.kind() == Value::Kind::Float64) {
    return NewNumberFormatter(locale, NumberOptions{}).formatNonFinite(v.f64());
  }
  return std::string();
}

// Keys must not vary with the locale, since they are compared with case names in the message.
// Numbers therefore stay as plain digits: 1234, not 1,234.
std::string selectKey(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Bool:
      return v.boolean() ? "true" : "false";
    case Value::Kind::String:
    case Value::Kind::Stringer:
    case Value::Kind::Error:
    case Value::Kind::Other:
      return v.str();
    case Value::Kind::Time:
      return formatTime("", v.time(), "datetime", "");
    case Value::Kind::Absent:
      return std::string();
    default:
      break;
  }
  if (auto n = toNumber(v); n.Ok()) return n->text;
  if (v.kind() == Value::Kind::Float32 || v.kind() == Value::Kind::Float64) {
    double f = v.f64();
    return std::isnan(f) ? "NaN" : f > 0 ? "+Inf" : "-Inf";
  }
  return std::string();
}

// Style is one bare token, or a list separated by spaces after "::". Unknown tokens have no
// effect, so "currency" prints a plain number.
std::string formatNumber(std::string_view locale, std::string_view text, bool exact,
                         std::string_view style) {
  NumberOptions o;
  bool fractionToken = false;
  auto apply = [&](std::string_view tok) {
    if (tok == "integer" || tok == "precision-integer") {
      o.Integer = true;
      o.HalfEven = true;
    } else if (tok == "percent") {
      o.Percent = true;
      o.HalfEven = true;
    } else if (tok == "group-off") {
      o.NoGrouping = true;
    } else if (tok.size() >= 2 && tok[0] == '.' &&
               tok.find_first_not_of("0#", 1) == std::string_view::npos) {
      // For ".0#" one zero gives a minimum of 1, and three characters less the point give a
      // maximum of 2, so 2.345 prints as 2.35 in English.
      o.MinFractionDigits = static_cast<int>(std::count(tok.begin(), tok.end(), '0'));
      o.MaxFractionDigits = static_cast<int>(tok.size()) - 1;
      fractionToken = true;
    }
  };
  if (style.substr(0, 2) == "::") {
    std::string_view rest = style.substr(2);
    while (!rest.empty()) {
      auto d = base::utf8::DecodeRune(rest);
      if (base::unicode::IsSpace(d.rune)) {
        rest.remove_prefix(static_cast<size_t>(d.size));
        continue;
      }
      size_t end = 0;
      // The text starts with a non-space here, so the token holds at least one character.
      while (end < rest.size()) {
        auto e = base::utf8::DecodeRune(rest.substr(end));
        if (base::unicode::IsSpace(e.rune)) break;
        end += static_cast<size_t>(e.size);
      }
      apply(rest.substr(0, end));
      rest.remove_prefix(end);
    }
  } else {
    apply(style);
  }
  // Must follow the style tokens, as it fills in the fraction length only if they left it open.
  // "1234.50" keeps two digits, up to a limit of 100.
  if (exact && !fractionToken && !o.Integer && !o.Percent) {
    size_t dot = text.find('.');
    int digits = dot == std::string_view::npos ? 0 : static_cast<int>(text.size() - dot - 1);
    o.MinFractionDigits = o.MaxFractionDigits = std::min(digits, 100);
  }
  return NewNumberFormatter(locale, o).formatDecimal(text);
}

numberText minus(const numberText& n, int64_t offset) {
  // Text that isn't a plain decimal is returned unchanged, since the steps below assume digits.
  if (offset == 0 || !isDecimal(n.text)) return n;
  // Subtract on the digits: scale both by the fraction's length so that no digit of an exact
  // decimal is lost, as it would be through a 64-bit float.
  std::string_view s = n.text;
  bool negative = s[0] == '-';
  if (negative) s.remove_prefix(1);
  size_t dot = s.find('.');
  std::string_view intPart = dot == std::string_view::npos ? s : s.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
  bool offsetNegative = offset < 0;
  std::string b = std::to_string(offset);
  // Dropping the sign from the text avoids negating the integer, which would overflow for the
  // smallest int64_t.
  if (offsetNegative) b.erase(0, 1);
  // Scales the offset like the value: for 2.50 minus 1, a is 250 and b is 100.
  b.append(frac.size(), '0');
  std::string a = stripZeros(std::string(intPart) + std::string(frac));
  b = stripZeros(b);
  // value = (negative ? -a : a) - (offsetNegative ? -b : b)
  bool aNeg = negative, bNeg = !offsetNegative;  // adding -b
  std::string digits;
  bool resultNeg;
  // Equal signs add the magnitudes. Otherwise the smaller is taken from the larger, whose sign the
  // result keeps.
  if (aNeg == bNeg) {
    digits = addDigits(a, b);
    resultNeg = aNeg;
  } else if (compareDigits(a, b) >= 0) {
    digits = subDigits(a, b);
    resultNeg = aNeg;
  } else {
    digits = subDigits(b, a);
    resultNeg = bNeg;
  }
  // Restores the zeros before the point: 0.25 - 1 leaves "75" with two fraction digits, which is
  // padded to "075" and printed as -0.75.
  if (digits.size() <= frac.size()) digits.insert(0, frac.size() - digits.size() + 1, '0');
  std::string out;
  // A zero result gets no minus sign.
  if (resultNeg && digits.find_first_not_of('0') != std::string::npos) out.push_back('-');
  out.append(digits, 0, digits.size() - frac.size());
  if (!frac.empty()) out.append(".").append(digits, digits.size() - frac.size());
  return numberText{std::move(out), n.exact};
}

// The operands of the number as the reader sees it, so the category agrees with the printed
// digits: an inexact 1.0004 prints as 1 and counts as one, and 1.9996 becomes 2.
Operands shownOperands(const numberText& n) {
  if (n.exact) {
    auto o = parseOperands(n.text);
    return o.Ok() ? *o : Operands{};
  }
  std::string_view s = n.text;
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  size_t dot = s.find('.');
  std::string integer(dot == std::string_view::npos ? s : s.substr(0, dot));
  std::string frac(dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1));
  roundDigits(integer, frac, 3, false);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  // An empty fraction has to go without its point, because parseOperands refuses "5.".
  auto o = parseOperands(frac.empty() ? integer : integer + "." + frac);
  return o.Ok() ? *o : Operands{};
}

std::string Message::format(std::string_view numberLocale, std::string_view language,
                            const Args* args) const {
  // A new formatter for this call keeps the output out of the message, which stays unchanged.
  return formatter(numberLocale, language, args).run(nodes);
}

}  // namespace kivo::i18n
