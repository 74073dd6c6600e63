// The Markdown parser: a full parse plus HTML of a 1 MB mixed document next to cmark-gfm and
// md4c on the same bytes, and a reply streamed in chunks of about five tokens with an
// incremental re-parse after each chunk, next to one full parse of the same reply; the streamed
// rows count heap allocations per chunk and compare the cost of the last tenth of the chunks with
// that of the first. The view: replies streamed into it a frame per chunk, and single long
// blocks (a table, a code block, a list, paragraphs) a frame per token of about four bytes,
// against one whole build of the finished reply.
#include <benchmark/benchmark.h>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <malloc.h>
#include <md4c-html.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "bench/alloc_count.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/list.h"
#include "kivo/ui/markdown/parser/document.h"
#include "kivo/ui/markdown/view.h"

namespace {

using namespace kivo::parser;

constexpr Extensions kExt = ExtTables | ExtTaskItems | ExtStrikethrough | ExtAutolinks | ExtFootnotes | ExtMath;

// A mixed document in the style of chat replies: headings, paragraphs with inline markup and
// links, lists with tasks, fenced code, tables and quotes; deterministic.
std::string MixedDocument(size_t bytes, unsigned seed) {
  static const char* const words[] = {"model",  "context", "token",  "server", "reply", "window", "layout",
                                      "render", "stream",  "parser", "value",  "cache", "index",  "buffer"};
  std::mt19937 rng(seed);
  auto word = [&] { return std::string(words[rng() % 14]); };
  auto sentence = [&] {
    std::string s = word();
    s[0] = static_cast<char>(s[0] - 32);
    int n = 6 + static_cast<int>(rng() % 10);
    for (int i = 0; i < n; ++i) {
      s += ' ';
      switch (rng() % 12) {
        case 0: s += "**" + word() + "**"; break;
        case 1: s += "*" + word() + "*"; break;
        case 2: s += "`" + word() + "()`"; break;
        case 3: s += "[" + word() + "](https://example.com/" + word() + ")"; break;
        case 4: s += "~~" + word() + "~~"; break;
        default: s += word(); break;
      }
    }
    return s + ". ";
  };
  std::string doc;
  int section = 0;
  while (doc.size() < bytes) {
    doc += "## Section " + std::to_string(++section) + "\n\n";
    doc += sentence() + sentence() + "\n" + sentence() + sentence() + "\n\n";
    doc += "- " + sentence() + "\n- [x] " + sentence() + "\n  - nested " + sentence() + "\n- " + sentence() + "\n\n";
    doc += "```cpp\nint " + word() + "(int x) {\n  return x * 2;  // " + word() + "\n}\n```\n\n";
    doc += "| Name | Value | Note |\n|:-----|------:|:----:|\n";
    for (int r = 0; r < 4; ++r) doc += "| " + word() + " | " + std::to_string(rng() % 1000) + " | *" + word() + "* |\n";
    doc += "\n> " + sentence() + "\n> " + sentence() + "\n\n";
    doc += "1. " + sentence() + "\n2. " + sentence() + "\n\n";
    doc += sentence() + "See www.example.org/" + word() + " or mail " + word() + "@example.com.\n\n";
  }
  return doc;
}

// A reply that is one long list: items with inline markup, every third with nested bullets.
std::string ListDocument(int items) {
  std::string doc;
  for (int i = 1; i <= items; ++i) {
    doc += "- Item " + std::to_string(i) + " with **bold** and `code`\n";
    if (i % 3 == 0) doc += "  - nested *point* " + std::to_string(i) + "\n";
  }
  return doc;
}

// One paragraph of many short lines; with indented, an item whose later lines are indented, so
// that its content is put together from its lines instead of being one slice of the source.
std::string LinesDocument(int lines, bool indented) {
  std::string doc = indented ? "- item\n" : "";
  for (int i = 0; i < lines; ++i) {
    doc += indented ? "  line " : "Line ";
    doc += std::to_string(i);
    doc += " of a paragraph with *em* and `code` here\n";
  }
  return doc;
}

// Many short paragraphs, each of a few lines with inline markup.
std::string ParagraphsDocument(int paragraphs) {
  std::string doc;
  for (int i = 0; i < paragraphs; ++i) {
    doc += "Paragraph " + std::to_string(i) + " holds *some* words and `code`,\n";
    doc += "a [link](https://example.com/" + std::to_string(i) + ") and **more** words.\n\n";
  }
  return doc;
}

// One paragraph of about `bytes` bytes that repeats pieces picked from the list: the long
// paragraphs a model writes with no settled point in reach of a short look back (no spaces,
// or constructs that later bytes may still change).
std::string OneParagraph(const std::vector<std::string>& pieces, size_t bytes) {
  std::mt19937 rng(5);
  std::string doc;
  while (doc.size() < bytes) doc += pieces[rng() % pieces.size()];
  return doc + "\n";
}

// Entities one after another, now and then one that is none.
std::string EntityRefsDocument(size_t bytes) {
  return OneParagraph({"&amp;", "&lt;", "&gt;", "&copy;", "&#65;", "&#x42;", "&quot;", "&nbsp;", "&bogus;", "&"}, bytes);
}

// Words joined by punctuation, with no space (a long address, a path, encoded data).
std::string NoSpacesDocument(size_t bytes) {
  return OneParagraph({"word", "path", "x1", "-", ",", ".", "/", ":", ";", "_", "(", ")", "+", "=", "%20", "?", "&"}, bytes);
}

// Runs of backticks of many lengths among words, most of which never close.
std::string BackticksDocument(size_t bytes) {
  std::vector<std::string> pieces = {"word ", "code ", "x "};
  for (size_t n = 1; n <= 40; n += 3) pieces.push_back(std::string(n, '`'));
  return OneParagraph(pieces, bytes);
}

// Reference links, full, collapsed and shortcut, with and without a definition, one after
// another.
std::string RefLinksDocument(size_t bytes) {
  return "[a]: /a\n[b]: /b \"B\"\n\n" + OneParagraph({"[a]", "[b][a]", "[c][]", "[a][]", "[word]", "[b],", "word", "[x]"}, bytes);
}

// Mail addresses one after another, and runs of "@".
std::string EmailsDocument(size_t bytes) {
  return OneParagraph({"me@example.com ", "first.last@mail.example.org ", "a@b.co, ", "x@y@z ", "@@@@", "@", "word "}, bytes);
}

const std::string& Doc1MB() {
  static const std::string doc = MixedDocument(1 << 20, 1);
  return doc;
}

void BM_Kivo(benchmark::State& state) {
  const std::string& doc = Doc1MB();
  for (auto _ : state) {
    Document d(kExt);
    d.Set(doc);
    std::string html = d.HTML();
    benchmark::DoNotOptimize(html.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_Kivo)->Unit(benchmark::kMillisecond);

void BM_CmarkGFM(benchmark::State& state) {
  const std::string& doc = Doc1MB();
  cmark_gfm_core_extensions_ensure_registered();
  for (auto _ : state) {
    cmark_parser* p = cmark_parser_new(CMARK_OPT_DEFAULT);
    for (const char* e : {"table", "strikethrough", "autolink", "tasklist"}) {
      cmark_parser_attach_syntax_extension(p, cmark_find_syntax_extension(e));
    }
    cmark_parser_feed(p, doc.data(), doc.size());
    cmark_node* root = cmark_parser_finish(p);
    char* html = cmark_render_html(root, CMARK_OPT_DEFAULT, cmark_parser_get_syntax_extensions(p));
    benchmark::DoNotOptimize(html);
    free(html);
    cmark_node_free(root);
    cmark_parser_free(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_CmarkGFM)->Unit(benchmark::kMillisecond);

void BM_MD4C(benchmark::State& state) {
  const std::string& doc = Doc1MB();
  for (auto _ : state) {
    std::string html;
    md_html(
        doc.data(), static_cast<MD_SIZE>(doc.size()),
        [](const MD_CHAR* text, MD_SIZE size, void* out) { static_cast<std::string*>(out)->append(text, size); },
        &html, MD_DIALECT_GITHUB, 0);
    benchmark::DoNotOptimize(html.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_MD4C)->Unit(benchmark::kMillisecond);

// A reply split into chunks of about five tokens (about 20 bytes), as a model streams it.
std::vector<std::string_view> Chunks(const std::string& reply) {
  std::vector<std::string_view> out;
  std::mt19937 rng(3);
  for (size_t at = 0; at < reply.size();) {
    size_t n = 14 + rng() % 13;
    out.push_back(std::string_view(reply).substr(at, n));
    at += n;
  }
  return out;
}

// Asks for the inlines of the blocks an append changed, as the view does: those from the first
// the document reports changed since the last look, and the last block, which grows with the
// text and is never reported. Then looks, so that the next append reports its own changes.
// (Reading back to the deepest open block instead read every cell of a streaming table after
// each chunk: quadratic in the benchmark only, since the view keeps the rows that did not change.)
void ReadChanged(Document& d) {
  for (int i = std::max(0, std::min(d.Changed(), d.Len() - 1)); i < d.Len(); ++i)
    benchmark::DoNotOptimize(d.Inlines(i).data());
  d.Look();
}

// CPU time of this thread, in nanoseconds.
int64_t ThreadTime() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Streams the reply, reading the changed blocks' inlines after each chunk as the view does.
// "last/first" is the CPU time of the last tenth of the chunks over that of the first tenth:
// about 1 when the cost of a chunk does not grow with the text before it.
void Stream(benchmark::State& state, const std::string& reply) {
  const std::vector<std::string_view> chunks = Chunks(reply);
  const size_t tenth = std::max<size_t>(1, chunks.size() / 10);
  uint64_t allocs = 0;
  int64_t first = 0, last = 0;
  for (auto _ : state) {
    Document d(kExt);
    d.SetStreaming(true);
    const uint64_t before = allocations.load();
    int64_t mark = 0;
    for (size_t k = 0; k < chunks.size(); ++k) {
      if (k == 0 || k == chunks.size() - tenth) mark = ThreadTime();
      d.Append(chunks[k]);
      ReadChanged(d);
      if (k + 1 == tenth) first += ThreadTime() - mark;
      if (k + 1 == chunks.size()) last += ThreadTime() - mark;
    }
    allocs += allocations.load() - before;
    d.SetStreaming(false);
    ReadChanged(d);
  }
  state.counters["chunks"] = static_cast<double>(chunks.size());
  state.counters["last/first"] = first > 0 ? static_cast<double>(last) / static_cast<double>(first) : 0;
  state.counters["allocs/chunk"] =
      static_cast<double>(allocs) / static_cast<double>(chunks.size() * static_cast<size_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}

// One full parse of the same reply with every block's inlines: the unit the streamed total is
// measured against.
void Whole(benchmark::State& state, const std::string& reply) {
  for (auto _ : state) {
    Document d(kExt);
    d.Set(reply);
    for (int i = 0; i < d.Len(); ++i) benchmark::DoNotOptimize(d.Inlines(i).data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}

// Appends chunks [from, to) and reads the changed blocks after each, as the view does.
void StreamRange(Document& d, const std::vector<std::string_view>& chunks, size_t from, size_t to) {
  for (size_t k = from; k < to; ++k) {
    d.Append(chunks[k]);
    ReadChanged(d);
  }
}

// The first and the last tenth of the chunks, each in a function of its own, so that the
// inclusive instruction counts of the two give the cost per chunk at the end over that at the
// start ("last/first") free of the machine's load.
[[gnu::noipa]] void StreamFirstTenth(Document& d, const std::vector<std::string_view>& chunks, size_t to) {
  StreamRange(d, chunks, 0, to);
}
[[gnu::noipa]] void StreamLastTenth(Document& d, const std::vector<std::string_view>& chunks, size_t from) {
  StreamRange(d, chunks, from, chunks.size());
}

// Streams the reply as Stream does, reading the changed blocks after each chunk; its own
// function, so that an instruction profile (callgrind) names its cost apart from the whole parse's.
// first and last gain the CPU time of the first and the last tenth. With skip, the chunks between
// the two tenths are appended at once: the cost per chunk at the end of a reply whose every chunk
// would take too long to stream whole.
[[gnu::noinline]] void StreamOnce(const std::vector<std::string_view>& chunks, bool skip, int64_t& first, int64_t& last) {
  Document d(kExt);
  d.SetStreaming(true);
  const size_t tenth = std::max<size_t>(1, chunks.size() / 10);
  int64_t t0 = ThreadTime();
  StreamFirstTenth(d, chunks, tenth);
  first += ThreadTime() - t0;
  if (skip) {
    const char* from = chunks[tenth].data();
    d.Append(std::string_view(from, static_cast<size_t>(chunks[chunks.size() - tenth].data() - from)));
    ReadChanged(d);
  } else {
    StreamRange(d, chunks, tenth, chunks.size() - tenth);
  }
  t0 = ThreadTime();
  StreamLastTenth(d, chunks, chunks.size() - tenth);
  last += ThreadTime() - t0;
  d.SetStreaming(false);
  ReadChanged(d);
}

// One full parse with every block's inlines, as Whole does.
[[gnu::noinline]] void WholeOnce(const std::string& reply) {
  Document d(kExt);
  d.Set(reply);
  for (int i = 0; i < d.Len(); ++i) benchmark::DoNotOptimize(d.Inlines(i).data());
}

// The streamed reply against its whole parse in the same run, alternating, in CPU time of this
// thread ("cpu ratio") beside wall time ("wall ratio"); the goal is a ratio of at most 2.
// "last/first" is the CPU time of the last tenth of the chunks over that of the first tenth. Under
// callgrind the inclusive instruction counts of StreamOnce and WholeOnce, and of StreamLastTenth
// and StreamFirstTenth, give the same ratios free of the machine's load. With skip (see
// StreamOnce) there is no stream total, so no ratio to the whole parse.
void Ratio(benchmark::State& state, const std::string& reply, bool skip = false) {
  const std::vector<std::string_view> chunks = Chunks(reply);
  int64_t streamCPU = 0, wholeCPU = 0, first = 0, last = 0;
  double streamWall = 0, wholeWall = 0;
  auto wall = [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
  for (auto _ : state) {
    int64_t t0 = ThreadTime();
    double w0 = wall();
    StreamOnce(chunks, skip, first, last);
    int64_t t1 = ThreadTime();
    double w1 = wall();
    WholeOnce(reply);
    streamCPU += t1 - t0;
    wholeCPU += ThreadTime() - t1;
    streamWall += w1 - w0;
    wholeWall += wall() - w1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["whole cpu ms"] = static_cast<double>(wholeCPU) / 1e6 / n;
  state.counters["last/first"] = first > 0 ? static_cast<double>(last) / static_cast<double>(first) : 0;
  if (skip) return;
  state.counters["stream cpu ms"] = static_cast<double>(streamCPU) / 1e6 / n;
  state.counters["cpu ratio"] = wholeCPU > 0 ? static_cast<double>(streamCPU) / static_cast<double>(wholeCPU) : 0;
  state.counters["wall ratio"] = wholeWall > 0 ? streamWall / wholeWall : 0;
}

void BM_KivoRatioMixed(benchmark::State& state) { Ratio(state, MixedDocument(50 << 10, 2)); }
BENCHMARK(BM_KivoRatioMixed)->Unit(benchmark::kMillisecond);
void BM_KivoRatioList(benchmark::State& state) { Ratio(state, ListDocument(2000)); }
BENCHMARK(BM_KivoRatioList)->Unit(benchmark::kMillisecond);
void BM_KivoRatioParagraphs(benchmark::State& state) { Ratio(state, ParagraphsDocument(2000)); }
BENCHMARK(BM_KivoRatioParagraphs)->Unit(benchmark::kMillisecond);
void BM_KivoRatioLines(benchmark::State& state) { Ratio(state, LinesDocument(4000, false)); }
BENCHMARK(BM_KivoRatioLines)->Unit(benchmark::kMillisecond);
void BM_KivoRatioItemLines(benchmark::State& state) { Ratio(state, LinesDocument(4000, true)); }
BENCHMARK(BM_KivoRatioItemLines)->Unit(benchmark::kMillisecond);
// Long paragraphs with no settled point near their end, of 20, 50, 200 and 2,000 KB (the last
// skipping the middle of the stream, see StreamOnce): each append must cost about the same at the
// end of the paragraph as at its start.
void LongParagraph(benchmark::internal::Benchmark* b) {
  b->Args({20, 0})->Args({50, 0})->Args({200, 0})->Args({2000, 1})->Unit(benchmark::kMillisecond);
}
size_t Size(const benchmark::State& state) { return static_cast<size_t>(state.range(0)) << 10; }
void BM_KivoRatioEntities(benchmark::State& state) { Ratio(state, EntityRefsDocument(Size(state)), state.range(1) != 0); }
BENCHMARK(BM_KivoRatioEntities)->Apply(LongParagraph);
void BM_KivoRatioNoSpaces(benchmark::State& state) { Ratio(state, NoSpacesDocument(Size(state)), state.range(1) != 0); }
BENCHMARK(BM_KivoRatioNoSpaces)->Apply(LongParagraph);
void BM_KivoRatioBackticks(benchmark::State& state) { Ratio(state, BackticksDocument(Size(state)), state.range(1) != 0); }
BENCHMARK(BM_KivoRatioBackticks)->Apply(LongParagraph);
void BM_KivoRatioRefLinks(benchmark::State& state) { Ratio(state, RefLinksDocument(Size(state)), state.range(1) != 0); }
BENCHMARK(BM_KivoRatioRefLinks)->Apply(LongParagraph);
void BM_KivoRatioEmails(benchmark::State& state) { Ratio(state, EmailsDocument(Size(state)), state.range(1) != 0); }
BENCHMARK(BM_KivoRatioEmails)->Apply(LongParagraph);

// Appends chunks [from, to) to the text shown, with a frame after each.
void ViewFrames(kivo::ui::Tester& t, std::string& shown, const std::vector<std::string_view>& chunks, size_t from, size_t to) {
  for (size_t k = from; k < to; ++k) {
    shown.append(chunks[k]);
    t.Frame();
  }
}

// The frames of the first and the last tenth of the chunks, of all of them, and the one frame of
// the whole reply, each in a function of its own, so that their inclusive instruction counts
// (callgrind) give the same ratios as the CPU times, free of the machine's load.
[[gnu::noipa]] void ViewFirstTenth(kivo::ui::Tester& t, std::string& shown, const std::vector<std::string_view>& chunks, size_t to) {
  ViewFrames(t, shown, chunks, 0, to);
}
[[gnu::noipa]] void ViewLastTenth(kivo::ui::Tester& t, std::string& shown, const std::vector<std::string_view>& chunks, size_t from) {
  ViewFrames(t, shown, chunks, from, chunks.size());
}
[[gnu::noipa]] void ViewStreamedFrames(kivo::ui::Tester& t, std::string& shown, const std::vector<std::string_view>& chunks,
                                       size_t tenth, int64_t& first, int64_t& last) {
  const int64_t t0 = ThreadTime();
  ViewFirstTenth(t, shown, chunks, tenth);
  const int64_t t1 = ThreadTime();
  ViewFrames(t, shown, chunks, tenth, chunks.size() - tenth);
  const int64_t t2 = ThreadTime();
  ViewLastTenth(t, shown, chunks, chunks.size() - tenth);
  first += t1 - t0;
  last += ThreadTime() - t2;
}
// The first frame of a view opened empty that is then given the whole reply: the view builds
// every block of it. (The tester's own opening settles its view, so a frame after that would
// find everything built already.)
[[gnu::noipa]] void ViewWholeFrame(kivo::ui::Tester& whole, std::string_view& text, std::string_view reply) {
  text = reply;
  whole.Frame();
}

// CPU time of one whole build of the reply, in a fresh view of the same size.
int64_t WholeBuild(const std::string& reply, const std::shared_ptr<kivo::markdown::Reveal>& reveal) {
  kivo::markdown::Options opts;
  opts.Reveal = reveal;
  std::string_view text;
  kivo::ui::Tester whole([&](const kivo::ui::Context& ctx) { kivo::markdown::Stream(ctx, text, &opts); }, 600, 800);
  const int64_t w0 = ThreadTime();
  ViewWholeFrame(whole, text, reply);
  return ThreadTime() - w0;
}

// The view drawing a reply as it streams, one
// frame per chunk, against one frame of a fresh view of the whole reply: "cpu ratio" is the CPU
// time of all the streamed frames over that of the whole one, "last/first" that of the last
// tenth of the frames over the first tenth (about 1 when a frame's cost does not grow with the
// items before the last). Scrolled, the view is the one row of a list that follows its end, as
// the chat's message list shows a reply: the reply's box moves up in every frame.
void ViewStream(benchmark::State& state, const std::string& reply, bool scrolled = false) {
  const std::vector<std::string_view> chunks = Chunks(reply);
  const size_t tenth = std::max<size_t>(1, chunks.size() / 10);
  auto reveal = std::make_shared<kivo::markdown::Reveal>();
  reveal->Unit = kivo::markdown::RevealNone;
  int64_t streamCPU = 0, wholeCPU = 0, first = 0, last = 0;
  for (auto _ : state) {
    kivo::markdown::Options opts;
    opts.Reveal = reveal;
    std::string shown;
    kivo::ui::ListState list;
    list.FollowEnd = true;
    kivo::ui::Tester t(
        [&](const kivo::ui::Context& ctx) {
          if (!scrolled) {
            kivo::markdown::Stream(ctx, shown, &opts);
            return;
          }
          kivo::ui::List(ctx, &list, 1, [&](int64_t) { kivo::markdown::Stream(ctx, shown, &opts); }).Grow(1).FillWidth();
        },
        600, 800);
    t.settle();
    const int64_t t0 = ThreadTime();
    ViewStreamedFrames(t, shown, chunks, tenth, first, last);
    streamCPU += ThreadTime() - t0;
    wholeCPU += WholeBuild(reply, reveal);
  }
  state.counters["chunks"] = static_cast<double>(chunks.size());
  state.counters["cpu ratio"] = wholeCPU > 0 ? static_cast<double>(streamCPU) / static_cast<double>(wholeCPU) : 0;
  state.counters["last/first"] = first > 0 ? static_cast<double>(last) / static_cast<double>(first) : 0;
}
// A reply that is one long list (items of the list shape).
void BM_ViewStreamList(benchmark::State& state) { ViewStream(state, ListDocument(static_cast<int>(state.range(0)))); }
BENCHMARK(BM_ViewStreamList)->Arg(200)->Arg(800)->Unit(benchmark::kMillisecond)->Iterations(1);
// The same list, the view inside a list that keeps its end in view.
void BM_ViewStreamListScrolled(benchmark::State& state) {
  ViewStream(state, ListDocument(static_cast<int>(state.range(0))), true);
}
BENCHMARK(BM_ViewStreamListScrolled)->Arg(200)->Arg(800)->Unit(benchmark::kMillisecond)->Iterations(1);
// The same for a reply of that many short paragraphs, each a top-level block.
void BM_ViewStreamParagraphs(benchmark::State& state) { ViewStream(state, ParagraphsDocument(static_cast<int>(state.range(0)))); }
BENCHMARK(BM_ViewStreamParagraphs)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- One block streamed token by token ----

// A reply split into tokens of two to six bytes (about four), as a model streams it.
std::vector<std::string_view> Tokens(std::string_view reply) {
  std::vector<std::string_view> out;
  std::mt19937 rng(5);
  for (size_t at = 0; at < reply.size();) {
    size_t n = 2 + rng() % 5;
    out.push_back(reply.substr(at, n));
    at += n;
  }
  return out;
}

// A table of that many body rows, with emphasis, code, links and an escaped pipe in its cells.
std::string TableDocument(int rows) {
  std::string doc = "| Name | Value | Note |\n|:-----|------:|:----:|\n";
  for (int r = 1; r <= rows; ++r) {
    const std::string n = std::to_string(r);
    doc += "| item " + n + " | " + std::to_string(r * 37 % 1000) + " | *note* `a\\|b` [" + n + "](https://e.com/" + n + ") |\n";
  }
  return doc;
}

// A fenced C++ block of that many lines, with strings, comments and keywords.
std::string CodeDocument(int lines) {
  std::string doc = "```cpp\n";
  for (int i = 0; i < lines; ++i) {
    const std::string n = std::to_string(i);
    doc += i % 4 == 0 ? "// step " + n + " of the loop\n" : "  int value" + n + " = compute(" + n + ", \"text " + n + "\");\n";
  }
  return doc + "```\n";
}

// One paragraph of about that many bytes of character references, or of one word without spaces.
std::string EntitiesDocument(size_t bytes) {
  static const char* const refs[] = {"&amp;", "&lt;", "&gt;", "&copy;", "&#169;", "&#x2014;", "&hellip;", "&nbsp;", "&quot;"};
  std::string doc;
  for (size_t i = 0; doc.size() < bytes; ++i) doc += std::string(refs[i % 9]) + (i % 3 == 2 ? " " : "");
  return doc + "\n";
}
std::string UnspacedDocument(size_t bytes) {
  std::string doc;
  for (size_t i = 0; doc.size() < bytes; ++i) doc += "Token" + std::to_string(i % 1000) + "-";
  return doc + "\n";
}

// Streams the reply token by token into a view, a frame after each, and measures the CPU time of
// the first and the last tenth of the frames ("last/first": about 1 when a frame's cost does not
// grow with the block before the token), of all the frames ("stream ms") and of one whole build
// of the finished reply in a fresh view ("whole ms"; "stream/whole"). With skip, the view jumps
// from the end of the first tenth to the start of the last in one untimed frame (no stream
// total): the figures of a reply whose every frame would take too long to stream whole.
// With `from`, the view shows the reply's first `from` bytes at once, in a frame not timed, and
// streams the rest.
void ViewTokens(benchmark::State& state, const std::string& reply, bool skip = false, size_t from = 0) {
  const std::vector<std::string_view> tokens = Tokens(std::string_view(reply).substr(from));
  const size_t tenth = std::max<size_t>(1, tokens.size() / 10);
  auto reveal = std::make_shared<kivo::markdown::Reveal>();
  reveal->Unit = kivo::markdown::RevealNone;
  int64_t streamCPU = 0, wholeCPU = 0, first = 0, last = 0;
  for (auto _ : state) {
    kivo::markdown::Options opts;
    opts.Reveal = reveal;
    std::string shown;
    kivo::ui::Tester t([&](const kivo::ui::Context& ctx) { kivo::markdown::Stream(ctx, shown, &opts); }, 600, 800);
    if (from > 0) {
      shown = reply.substr(0, from);
      t.Frame();
    }
    if (skip) {
      int64_t t0 = ThreadTime();
      ViewFirstTenth(t, shown, tokens, tenth);
      first += ThreadTime() - t0;
      for (size_t k = tenth; k < tokens.size() - tenth; ++k) shown.append(tokens[k]);
      t.Frame();
      t0 = ThreadTime();
      ViewLastTenth(t, shown, tokens, tokens.size() - tenth);
      last += ThreadTime() - t0;
    } else {
      const int64_t t0 = ThreadTime();
      ViewStreamedFrames(t, shown, tokens, tenth, first, last);
      streamCPU += ThreadTime() - t0;
    }
    wholeCPU += WholeBuild(reply, reveal);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["tokens"] = static_cast<double>(tokens.size());
  state.counters["first ms"] = static_cast<double>(first) / 1e6 / n;
  state.counters["last ms"] = static_cast<double>(last) / 1e6 / n;
  state.counters["last/first"] = first > 0 ? static_cast<double>(last) / static_cast<double>(first) : 0;
  state.counters["whole ms"] = static_cast<double>(wholeCPU) / 1e6 / n;
  if (!skip) {
    state.counters["stream ms"] = static_cast<double>(streamCPU) / 1e6 / n;
    state.counters["stream/whole"] = wholeCPU > 0 ? static_cast<double>(streamCPU) / static_cast<double>(wholeCPU) : 0;
  }
}

// Sizes ×1, ×10 and ×100; the second argument 1 skips the middle of the stream (see ViewTokens).
void BM_ViewTokensTable(benchmark::State& state) { ViewTokens(state, TableDocument(static_cast<int>(state.range(0))), state.range(1) != 0); }
BENCHMARK(BM_ViewTokensTable)->Args({10, 0})->Args({100, 0})->Args({1000, 0})->Unit(benchmark::kMillisecond)->Iterations(1);
void BM_ViewTokensCode(benchmark::State& state) { ViewTokens(state, CodeDocument(static_cast<int>(state.range(0))), state.range(1) != 0); }
BENCHMARK(BM_ViewTokensCode)->Args({20, 0})->Args({200, 0})->Args({2000, 0})->Unit(benchmark::kMillisecond)->Iterations(1);
// A paragraph of about 4 KB of words streamed below a finished code block of that many lines.
void BM_ViewTokensAfterCode(benchmark::State& state) {
  const std::string code = CodeDocument(static_cast<int>(state.range(0))) + "\n";
  static const char* const words[] = {"the", "reply", "goes", "on", "below", "**the**", "code", "`block`", "with", "words"};
  std::string text;
  for (size_t i = 0; text.size() < 4096; ++i) text += std::string(words[i * 7 % 10]) + " ";
  ViewTokens(state, code + text + "\n", false, code.size());
}
BENCHMARK(BM_ViewTokensAfterCode)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(1);
void BM_ViewTokensList(benchmark::State& state) { ViewTokens(state, ListDocument(static_cast<int>(state.range(0))), state.range(1) != 0); }
BENCHMARK(BM_ViewTokensList)->Args({20, 0})->Args({200, 0})->Args({2000, 0})->Unit(benchmark::kMillisecond)->Iterations(1);
void BM_ViewTokensEntities(benchmark::State& state) {
  ViewTokens(state, EntitiesDocument(static_cast<size_t>(state.range(0)) << 10), state.range(1) != 0);
}
BENCHMARK(BM_ViewTokensEntities)->Args({2, 0})->Args({20, 0})->Args({200, 1})->Unit(benchmark::kMillisecond)->Iterations(1);
void BM_ViewTokensUnspaced(benchmark::State& state) {
  ViewTokens(state, UnspacedDocument(static_cast<size_t>(state.range(0)) << 10), state.range(1) != 0);
}
BENCHMARK(BM_ViewTokensUnspaced)->Args({2, 0})->Args({20, 0})->Args({200, 1})->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_KivoStream(benchmark::State& state) { Stream(state, MixedDocument(static_cast<size_t>(state.range(0)) << 10, 2)); }
BENCHMARK(BM_KivoStream)->Arg(25)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);
void BM_KivoWhole(benchmark::State& state) { Whole(state, MixedDocument(static_cast<size_t>(state.range(0)) << 10, 2)); }
BENCHMARK(BM_KivoWhole)->Arg(25)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);

// One list of that many items (2,000 items are about 88 KB), streamed and parsed whole.
void BM_KivoStreamList(benchmark::State& state) { Stream(state, ListDocument(static_cast<int>(state.range(0)))); }
BENCHMARK(BM_KivoStreamList)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);
void BM_KivoWholeList(benchmark::State& state) { Whole(state, ListDocument(static_cast<int>(state.range(0)))); }
BENCHMARK(BM_KivoWholeList)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

// One paragraph of that many lines, and one list item of that many indented lines, streamed and
// parsed whole: the cost per chunk must not grow with the lines before it.
void BM_KivoStreamLines(benchmark::State& state) { Stream(state, LinesDocument(static_cast<int>(state.range(0)), state.range(1) != 0)); }
BENCHMARK(BM_KivoStreamLines)->ArgsProduct({{250, 1000, 4000}, {0, 1}})->Unit(benchmark::kMillisecond);
void BM_KivoWholeLines(benchmark::State& state) { Whole(state, LinesDocument(static_cast<int>(state.range(0)), state.range(1) != 0)); }
BENCHMARK(BM_KivoWholeLines)->ArgsProduct({{250, 1000, 4000}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Freed memory stays with the process: a large parse gives back megabytes each round, and
  // taking them from the system again costs page faults, which are no parse time.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
