// Conversions between numbers and text, and quoting, with the exact output and error texts
// of Go's strconv package: saved files, logs and user-visible texts depend on them byte for
// byte. Floats are formatted with std::to_chars (correctly rounded, locale-free), never with
// the C library's printf.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base::strconv {

// The reasons inside a parse error ("strconv.Atoi: parsing \"x\": invalid syntax");
// Is(err, ErrSyntax) and Is(err, ErrRange) tell them apart.
extern const Error ErrSyntax;  // "invalid syntax"
extern const Error ErrRange;   // "value out of range"

// s in double quotes with Go escapes: \a \b \f \n \r \t \v \\ \" for those characters,
// \xNN for bytes that are not valid UTF-8 and for other ASCII controls, \uNNNN or
// \UNNNNNNNN for runes that are not printable; printable runes as they are.
std::string Quote(std::string_view s);
// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrint(char32_t r);

// v in the format 'f' (-ddd.ddd), 'e' or 'E' (-d.ddde±dd), or 'g' or 'G' ('e' for large
// exponents, 'f' otherwise), with `prec` digits after the point ('e', 'f') or significant
// digits ('g'); prec -1 gives the fewest digits that read back to the same value. With
// bit_size 32 the value is rounded to a float first. NaN is "NaN", infinities "+Inf" and
// "-Inf". A format or bit size outside these is a programming error.
std::string FormatFloat(double v, char format, int prec, int bit_size);
// v in `base` (2 to 36), lower-case digits.
std::string FormatInt(int64_t v, int base = 10);
std::string FormatUint(uint64_t v, int base = 10);
inline std::string Itoa(int64_t v) { return FormatInt(v, 10); }

// A whole string as an integer in `base` (2 to 36, or 0: a prefix 0x, 0o, 0b or 0 picks the
// base and underscores may separate digits) that fits in `bit_size` bits (0 meaning 64).
// A leading '+' or '-' is allowed (only '+' for ParseUint).
Result<int64_t> ParseInt(std::string_view s, int base, int bit_size);
Result<uint64_t> ParseUint(std::string_view s, int base, int bit_size);
// ParseInt(s, 10, 0) with its own name in errors.
Result<int64_t> Atoi(std::string_view s);
// A decimal or hexadecimal (0x1.8p3) float, or "Inf", "+Infinity", "NaN" in any case,
// rounded to the nearest value of `bit_size` (32 or 64) bits. A value too large for the
// size is a range error; one too small reads as zero.
Result<double> ParseFloat(std::string_view s, int bit_size);

}  // namespace base::strconv
