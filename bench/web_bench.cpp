// The page reader's HTML extraction next to gumbo's own parse of the same bytes: a generated
// 2 MB news page with heavy navigation, inline scripts and styles, an article in <main>,
// related-links asides and a large footer. Gumbo_Parse is the floor (parse and free the tree
// with gumbo's default options; Gumbo_ParseNoErrors without recording parse errors, as the
// reader parses); Readable_Extract is readableHTML, which parses with gumbo and walks the tree
// for the title, the text and the links. Compare the times (the aim is at most 1.5 times the
// floor) and the peak heap in use during one call (peak_MB), counted by the malloc wrappers
// below, which see gumbo's C allocations as well as ours.
#include <benchmark/benchmark.h>
#include <gumbo.h>
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "base/url.h"
#include "internal/web/html.h"

// ---- Heap accounting ----

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t n, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);
}

namespace {

std::atomic<int64_t> g_current{0};
std::atomic<int64_t> g_peak{0};

void Grew(void* p) {
  if (p == nullptr) return;
  int64_t now = g_current.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

void Shrank(void* p) {
  if (p != nullptr) g_current.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
}

}  // namespace

extern "C" {
void* malloc(size_t size) {
  void* p = __libc_malloc(size);
  Grew(p);
  return p;
}
void* calloc(size_t n, size_t size) {
  void* p = __libc_calloc(n, size);
  Grew(p);
  return p;
}
void* realloc(void* p, size_t size) {
  Shrank(p);
  void* q = __libc_realloc(p, size);
  Grew(q != nullptr ? q : (size == 0 ? nullptr : p));
  return q;
}
void free(void* p) {
  Shrank(p);
  __libc_free(p);
}
}

namespace {

// ---- The page ----

struct Rng {
  uint64_t s = 0x2545f4914f6cdd1dull;
  uint64_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }
};

const char* const kWords[] = {"markets", "rates",  "central", "bank",   "the",     "announced", "on",
                              "Tuesday", "policy", "growth",  "and",    "inflation", "of",     "a",
                              "report",  "said",   "minister", "energy", "prices",  "in",        "week"};

std::string Sentence(Rng& rng, size_t words) {
  std::string out;
  for (size_t i = 0; i < words; ++i) {
    if (i > 0) out.push_back(' ');
    out += kWords[rng.Below(std::size(kWords))];
  }
  return out;
}

std::string Script(Rng& rng, size_t bytes) {
  std::string out = "<script>(function(){var cfg={";
  while (out.size() < bytes) {
    out += "\"k" + std::to_string(rng.Below(100000)) + "\":\"" + Sentence(rng, 4) + "\",";
    if (rng.Below(8) == 0) out += "};if(a<b&&c>d){track('" + Sentence(rng, 2) + "');}cfg={";
  }
  return out + "};})();</script>\n";
}

std::string NavList(Rng& rng, const char* tag, size_t links) {
  std::string out = std::string("<") + tag + " class=\"menu\"><ul>";
  for (size_t i = 0; i < links; ++i) {
    out += "<li class=\"item\"><a href=\"/section/" + std::to_string(rng.Below(5000)) + "?ref=nav\">" +
           Sentence(rng, 2) + "</a></li>";
  }
  return out + "</ul></" + tag + ">\n";
}

std::string NewsPage() {
  Rng rng;
  std::string page = "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + Sentence(rng, 8) +
                     " – Daily News</title>";
  for (int i = 0; i < 40; ++i) page += "<meta name=\"m" + std::to_string(i) + "\" content=\"" + Sentence(rng, 6) + "\">";
  page += "<style>" + std::string(20000, ' ') + ".a{color:red}</style>";
  for (int i = 0; i < 25; ++i) page += Script(rng, 12000);
  page += "</head><body><header><div class=\"logo\"><svg viewBox=\"0 0 10 10\"><path d=\"M0 0h10v10z\"/></svg></div>";
  page += NavList(rng, "nav", 800) + "</header>";
  page += "<div class=\"layout\"><main><article><h1>" + Sentence(rng, 10) + "</h1>";
  size_t paragraph = 0;
  while (page.size() < 1'500'000) {
    page += "<p>" + Sentence(rng, 30) + " <a href=\"https://news.example/story/" + std::to_string(paragraph) +
            "\">" + Sentence(rng, 3) + "</a> " + Sentence(rng, 25) + ".</p>\n";
    if (++paragraph % 20 == 0) {
      page += "<figure><img src=\"/i/" + std::to_string(paragraph) + ".jpg\" alt=\"\"><figcaption>" +
              Sentence(rng, 8) + "</figcaption></figure>" + Script(rng, 3000);
      page += "<aside class=\"related\">" + NavList(rng, "div", 30) + "</aside>";
      page += "<div hidden>" + Sentence(rng, 40) + "</div>";
    }
  }
  page += "</article></main><aside>" + NavList(rng, "div", 600) + "</aside></div>";
  while (page.size() < 2'000'000) page += "<footer>" + NavList(rng, "div", 200) + "</footer>" + Script(rng, 8000);
  return page + "</body></html>";
}

const std::string& Page() {
  static const std::string page = NewsPage();
  return page;
}

void ParseFloor(benchmark::State& state, const GumboOptions& options) {
  const std::string& page = Page();
  int64_t peak = 0;
  for (auto _ : state) {
    g_peak = g_current.load();
    int64_t base = g_current.load();
    GumboOutput* out = gumbo_parse_with_options(&options, page.data(), page.size());
    benchmark::DoNotOptimize(out);
    gumbo_destroy_output(&options, out);
    peak = std::max(peak, g_peak.load() - base);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
  state.counters["peak_MB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["page_MB"] = static_cast<double>(page.size()) / (1 << 20);
}

void Gumbo_Parse(benchmark::State& state) { ParseFloor(state, kGumboDefaultOptions); }
BENCHMARK(Gumbo_Parse)->Unit(benchmark::kMillisecond);

// The same without recording parse errors, as readableHTML parses.
void Gumbo_ParseNoErrors(benchmark::State& state) {
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  ParseFloor(state, options);
}
BENCHMARK(Gumbo_ParseNoErrors)->Unit(benchmark::kMillisecond);

void Readable_Extract(benchmark::State& state) {
  const std::string& page = Page();
  base::url::URL url = *base::url::Parse("https://news.example/world/today.html");
  int64_t peak = 0;
  size_t text = 0;
  for (auto _ : state) {
    g_peak = g_current.load();
    int64_t base = g_current.load();
    murlo::web::Readable r = murlo::web::readableHTML(page, url);
    text = r.Text.size();
    benchmark::DoNotOptimize(r);
    peak = std::max(peak, g_peak.load() - base);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
  state.counters["peak_MB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["text_KB"] = static_cast<double>(text) / 1024;
}
BENCHMARK(Readable_Extract)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
