// Internationalisation next to ICU4C: plural category selection, decimal formatting with a
// cached formatter, and a message with a plural argument. Each pair does the same work and
// ends with a UTF-8 std::string (or a category), so the ratio is per call.
#include <benchmark/benchmark.h>
#include <unicode/msgfmt.h>
#include <unicode/numberformatter.h>
#include <unicode/plurrule.h>

#include <memory>
#include <string>

#include "kivo/i18n/catalog.h"
#include "kivo/i18n/number.h"
#include "kivo/i18n/plural.h"
#include "kivo/internal/l10n/builtin.h"

namespace {

using namespace kivo::i18n;

// ---- plural categories ----

void BM_Plural_Ours_Integer(benchmark::State& state) {
  uint64_t n = 0;
  for (auto _ : state) {
    Operands o;
    o.I = n++ % 1000;
    benchmark::DoNotOptimize(PluralCategory("ru", o));
  }
}
BENCHMARK(BM_Plural_Ours_Integer);

void BM_Plural_Icu_Integer(benchmark::State& state) {
  UErrorCode st = U_ZERO_ERROR;
  // The rules are loaded once, before the loop, so only the selection is timed.
  std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(icu::Locale("ru"), st));
  // A signed 32-bit counter picks the integer overload of select; the double overload would time
  // another path.
  int32_t n = 0;
  for (auto _ : state) {
    icu::UnicodeString s = rules->select(n++ % 1000);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_Plural_Icu_Integer);

void BM_Plural_Ours_DecimalText(benchmark::State& state) {
  for (auto _ : state) {
    // Parsing the text is part of each timed iteration, whereas the ICU counterpart starts from a
    // ready double.
    auto o = parseOperands("21.5");
    benchmark::DoNotOptimize(PluralCategory("ru", *o));
  }
}
BENCHMARK(BM_Plural_Ours_DecimalText);

void BM_Plural_Icu_Double(benchmark::State& state) {
  UErrorCode st = U_ZERO_ERROR;
  std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(icu::Locale("ru"), st));
  for (auto _ : state) {
    icu::UnicodeString s = rules->select(21.5);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_Plural_Icu_Double);

// ---- decimal formatting with a cached formatter ----

void BM_Decimal_Ours(benchmark::State& state) {
  NumberFormatter f = NewNumberFormatter("de", NumberOptions{});
  for (auto _ : state) benchmark::DoNotOptimize(f.formatDecimal("1234567.891"));
}
BENCHMARK(BM_Decimal_Ours);

void BM_Decimal_Ours_CacheLookup(benchmark::State& state) {
  for (auto _ : state) {
    // The formatter is obtained again in each iteration, so the gap to BM_Decimal_Ours is the
    // price of not holding on to one.
    benchmark::DoNotOptimize(NewNumberFormatter("de", NumberOptions{}).formatDecimal("1234567.891"));
  }
}
BENCHMARK(BM_Decimal_Ours_CacheLookup);

void BM_Decimal_Icu(benchmark::State& state) {
  auto f = icu::number::NumberFormatter::withLocale(icu::Locale("de"));
  for (auto _ : state) {
    // ICU calls return early when handed a failed status, so each iteration starts with a fresh
    // one.
    UErrorCode st = U_ZERO_ERROR;
    // toUTF8String appends, so a string kept across iterations would grow with each one.
    std::string out;
    f.formatDecimal("1234567.891", st).toString(st).toUTF8String(out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Decimal_Icu);

// ---- a message with a plural argument ----

constexpr const char* kLines = "{n, plural, one {# unmodified line} other {# unmodified lines}}";

void BM_Message_Ours(benchmark::State& state) {
  // Parsed once, so the loop times formatting alone; 1234 is not 1, so English takes the "other"
  // branch.
  auto m = parseMessage(kLines);
  Args args{{"n", 1234}};
  for (auto _ : state) benchmark::DoNotOptimize(m->format("en", "en", &args));
}
BENCHMARK(BM_Message_Ours);

void BM_Message_Ours_Catalog(benchmark::State& state) {
  const auto& c = kivo::l10n::Builtin();
  // Unlike BM_Message_Ours, this also pays for finding the message by its key and for building the
  // argument list each time.
  for (auto _ : state) benchmark::DoNotOptimize(c.Format("en", "unmodifiedLines", {{"n", 1234}}));
}
BENCHMARK(BM_Message_Ours_Catalog);

void BM_Message_Icu(benchmark::State& state) {
  UErrorCode st = U_ZERO_ERROR;
  icu::MessageFormat mf(icu::UnicodeString::fromUTF8(kLines), icu::Locale("en"), st);
  // names and values are parallel arrays; the 1 passed to format is their common length.
  icu::UnicodeString names[] = {"n"};
  icu::Formattable values[] = {icu::Formattable(int32_t{1234})};
  for (auto _ : state) {
    // format appends to result, hence a new one per iteration.
    icu::UnicodeString result;
    mf.format(names, values, 1, result, st);
    std::string out;
    result.toUTF8String(out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Message_Icu);

// A cached argument-free text: one map lookup under a shared lock.
void BM_Catalog_Ours_CachedLabel(benchmark::State& state) {
  const auto& c = kivo::l10n::Builtin();
  for (auto _ : state) benchmark::DoNotOptimize(c.Format("en", "copy"));
}
BENCHMARK(BM_Catalog_Ours_CachedLabel);

}  // namespace

BENCHMARK_MAIN();
