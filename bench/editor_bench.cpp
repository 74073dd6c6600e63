// Syntax highlighting: a 1 MB C++-like source and a 1 MB Markdown reply highlighted line by
// line the way a code view does it (one state per line, one reused token list), each next to a
// plain byte scan of the same lines as the floor. The ratio scan / tokenize says how far the
// lexer is from touching each byte once. And hostile lines of 1 MB against the same lines
// closed (HostileLine).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/ui/editor/languages.h"
#include "kivo/ui/editor/syntax.h"

namespace {

using namespace kivo::editor;

constexpr size_t kSize = 1 << 20;

const char* const kWords[] = {"value", "count", "buffer", "index", "layout", "stream", "token",
                              "parser", "window", "result", "offset", "length", "cache", "node"};

// C++ in the style of this project: includes, namespaces, classes, functions with comments,
// strings with escapes, raw strings, numbers and templates; deterministic.
std::string CppSource(size_t bytes) {
  std::mt19937 rng(11);
  auto word = [&] { return std::string(kWords[rng() % 14]); };
  std::string s;
  int n = 0;
  while (s.size() < bytes) {
    ++n;
    s += "#include \"kivo/" + word() + "/" + word() + ".h\"\n\n";
    s += "namespace kivo::" + word() + " {\n\n";
    s += "/* A " + word() + " that keeps its " + word() + "s sorted by " + word() + ".\n";
    s += "   Lookups are logarithmic. */\n";
    s += "template <typename T>\nclass " + word() + "_" + std::to_string(n) + " final : public Base {\n public:\n";
    s += "  explicit " + word() + "(std::string_view " + word() + ") : " + word() + "_(0x" + std::to_string(rng() % 4096) +
         ") {}\n";
    s += "  // Returns the " + word() + " at i, or nullptr past the end.\n";
    s += "  const T* " + word() + "(size_t i) const noexcept {\n";
    s += "    if (i >= " + word() + "_.size()) return nullptr;\n";
    s += "    auto x = static_cast<double>(i) * 1.5e-3 + " + std::to_string(rng() % 1000) + ".25f;\n";
    s += "    std::string msg = \"" + word() + ": \\\"\" + std::to_string(x) + \"\\\"\\n\";\n";
    s += "    for (int k = 0; k < 16; ++k) { total_ += k << 2; }\n";
    s += "    return &" + word() + "_[i];  // " + word() + "\n  }\n\n";
    s += "  static constexpr const char* kPattern = R\"(^\\s*(" + word() + "|" + word() + ")\\b)\";\n\n";
    s += " private:\n  std::vector<T> " + word() + "_;\n  uint64_t total_ = 0;\n};\n\n";
    s += "}  // namespace kivo::" + word() + "\n\n";
  }
  return s;
}

// A chat reply in Markdown: headings, paragraphs with inline markup and links, task lists,
// fenced code in known languages, tables, quotes and comments; deterministic.
std::string MarkdownReply(size_t bytes) {
  std::mt19937 rng(13);
  auto word = [&] { return std::string(kWords[rng() % 14]); };
  auto sentence = [&] {
    std::string s = word();
    int n = 6 + static_cast<int>(rng() % 10);
    for (int i = 0; i < n; ++i) {
      s += ' ';
      switch (rng() % 12) {
        case 0: s += "**" + word() + "**"; break;
        case 1: s += "*" + word() + "*"; break;
        case 2: s += "`" + word() + "()`"; break;
        case 3: s += "[" + word() + "](https://example.com/" + word() + ")"; break;
        case 4: s += "~~" + word() + "~~"; break;
        case 5: s += "https://example.org/" + word(); break;
        default: s += word(); break;
      }
    }
    return s + ". ";
  };
  std::string doc;
  int section = 0;
  while (doc.size() < bytes) {
    doc += "## Section " + std::to_string(++section) + "\n\n";
    doc += sentence() + sentence() + "\n" + sentence() + "\n\n";
    doc += "- " + sentence() + "\n- [x] " + sentence() + "\n  1. nested " + sentence() + "\n\n";
    doc += "```cpp\nint " + word() + "(int x) {\n  return x * 2;  // " + word() + "\n}\n```\n\n";
    doc += "```python\ndef " + word() + "(self, x):\n    return f\"{x!r} " + word() + "\"\n```\n\n";
    doc += "| Name | Value |\n|:-----|------:|\n";
    for (int r = 0; r < 3; ++r) doc += "| " + word() + " | " + std::to_string(rng() % 1000) + " |\n";
    doc += "\n> " + sentence() + "\n\n<!-- " + word() + " -->\n\n";
  }
  return doc;
}

std::vector<std::string_view> Lines(const std::string& text) {
  std::vector<std::string_view> lines;
  std::string_view s = text;
  size_t start = 0;
  while (start <= s.size()) {
    size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) nl = s.size();
    lines.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

void Tokenize(benchmark::State& st, const std::string& text, const char* language) {
  const Tokenizer& tok = *LanguageNamed(language)->Tokenizer;
  std::vector<std::string_view> lines = Lines(text);
  std::vector<Token> tokens;
  size_t count = 0;
  for (auto _ : st) {
    uint64_t state = 0;
    count = 0;
    for (std::string_view line : lines) {
      tokens.clear();
      state = tok.Tokenize(line, state, tokens);
      count += tokens.size();
    }
    benchmark::DoNotOptimize(state);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
  st.counters["tokens/line"] = static_cast<double>(count) / static_cast<double>(lines.size());
}

// The floor: every byte of every line read once, in the same line-by-line walk.
void Scan(benchmark::State& st, const std::string& text) {
  std::vector<std::string_view> lines = Lines(text);
  for (auto _ : st) {
    uint64_t sum = 0;
    for (std::string_view line : lines) {
      for (unsigned char c : line) sum += c;
    }
    benchmark::DoNotOptimize(sum);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
}

const std::string& Cpp() {
  static const std::string s = CppSource(kSize);
  return s;
}
const std::string& Markdown() {
  static const std::string s = MarkdownReply(kSize);
  return s;
}

void BM_TokenizeCpp(benchmark::State& st) { Tokenize(st, Cpp(), "cpp"); }
void BM_ScanCpp(benchmark::State& st) { Scan(st, Cpp()); }
void BM_TokenizeMarkdown(benchmark::State& st) { Tokenize(st, Markdown(), "markdown"); }
void BM_ScanMarkdown(benchmark::State& st) { Scan(st, Markdown()); }

// One line of 1 MB, a unit repeated, highlighted alone: an opener that never closes (a "[", a
// "<", backtick runs of ever other lengths, a regular expression, a CSS name and colon with no
// brace after them) against the same line with its openers closed, which the lexer passes in
// one go. Linear lexers take about as long for both; one that looks for the closer again at
// every opener takes the square of the line.
void HostileLine(benchmark::State& st, const char* language, const std::string& line) {
  const Tokenizer& tok = *LanguageNamed(language)->Tokenizer;
  std::vector<Token> tokens;
  for (auto _ : st) {
    tokens.clear();
    benchmark::DoNotOptimize(tok.Tokenize(line, 0, tokens));
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * line.size()));
}

std::string Repeat(std::string_view unit) {
  std::string s;
  while (s.size() < kSize) s += unit;
  return s;
}

// Runs of 1, 2, 3, ... of c, each once, between words: none finds a closer of its length.
std::string Runs(char c) {
  std::string s;
  for (size_t n = 1; s.size() < kSize; ++n) s += std::string(n, c) + "a ";
  return s;
}
// The same runs two by two, each closed by the next.
std::string ClosedRuns(char c) {
  std::string s;
  for (size_t n = 1; s.size() < kSize; ++n) s += std::string(n, c) + "a" + std::string(n, c) + " ";
  return s;
}

BENCHMARK_CAPTURE(HostileLine, MarkdownOpenBracket, "markdown", Repeat("[a "))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileLine, MarkdownClosedBracket, "markdown", Repeat("[a]"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileLine, MarkdownOpenDestination, "markdown", Repeat("[a]("))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileLine, MarkdownClosedDestination, "markdown", Repeat("[a]()"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileLine, MarkdownOpenAngle, "markdown", Repeat("<a "))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileLine, MarkdownClosedAngle, "markdown", Repeat("<a>"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileLine, MarkdownOpenBackticks, "markdown", Runs('`'))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileLine, MarkdownClosedBackticks, "markdown", ClosedRuns('`'))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileLine, MarkdownOpenStars, "markdown", Runs('*'))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileLine, MarkdownClosedStars, "markdown", ClosedRuns('*'))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileLine, JavaScriptOpenRegexp, "javascript", Repeat("(/["))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileLine, JavaScriptClosedRegexp, "javascript", Repeat("(/a/"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileLine, JavaScriptOpenString, "javascript", Repeat("\"a"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileLine, JavaScriptOpenComment, "javascript", "a /* " + Repeat("b"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileLine, CSSNamesNoBrace, "css", "x{" + Repeat("a:b;"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileLine, CSSWordsNoBrace, "css", "x{" + Repeat("a b;"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileLine, HTMLOpenTags, "html", Repeat("<a "))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostileLine, HTMLClosedTags, "html", Repeat("<a>"))->Unit(benchmark::kMillisecond);

BENCHMARK(BM_TokenizeCpp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanCpp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TokenizeMarkdown)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanMarkdown)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
