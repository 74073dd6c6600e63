// SVG documents parsed, compiled and drawn, next to librsvg (with cairo) drawing the same
// files in the same run as a reference.
//
//   Icons24/ours, Icons24/rsvg       50 typical UI icons (strokes with round caps and joins,
//                                    arcs, rounded rectangles, fills, a few dashes and
//                                    transforms), each parsed and drawn at 24 x 24
//   IconsParse/ours, IconsDraw/ours  the two halves of Icons24/ours
//   Illustration/ours, /rsvg         a generated 200 KB illustration (hills, trees, clouds,
//                                    gradients, group opacity, a clip path, dashed paths)
//                                    parsed and drawn at 800 x 600
// Times are per document. No anchor is named: the figures are absolute, rsvg is context.
//
// Hostile pictures (what a reply may carry), each parsed and drawn, against plain pictures of
// the same size as their anchors:
//   Hostile/dashed_uses        one line dashed every 0.001 units, used 1,000 times (16 KB), 64 x 64
//   Hostile/tiny_dashes        400 lines dashed every 0.001 units, 64 x 64
//   Hostile/dashes_in_budget   the most dashes the geometry budget lets through, 64 x 64
//   Hostile/plain_uses         anchor: the same line undashed, used 1,000 times, 64 x 64
//   Hostile/nested_layers      16 nested translucent groups, 4096 x 4096
//   Hostile/plain_layers       anchor: the same shapes without the groups, 4096 x 4096
#include <benchmark/benchmark.h>
#include <librsvg/rsvg.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kivo/internal/svg/svg.h"

namespace {

using namespace kivo;

// ---- the icons ----

// Stroke icons in the common 24-unit grid; each is varied below into several documents.
const char* kStrokeIcons[] = {
    // search
    "<circle cx='11' cy='11' r='8'/><line x1='21' y1='21' x2='16.65' y2='16.65'/>",
    // settings
    "<circle cx='12' cy='12' r='3'/><path d='M19.4 15a1.65 1.65 0 0 0 .33 1.82l.06.06a2 2 0 1 1-2.83 2.83l-.06-.06"
    "a1.65 1.65 0 0 0-1.82-.33 1.65 1.65 0 0 0-1 1.51V21a2 2 0 1 1-4 0v-.09A1.65 1.65 0 0 0 9 19.4a1.65 1.65 0 0 0-1.82"
    ".33l-.06.06a2 2 0 1 1-2.83-2.83l.06-.06A1.65 1.65 0 0 0 4.68 15a1.65 1.65 0 0 0-1.51-1H3a2 2 0 1 1 0-4h.09A1.65 "
    "1.65 0 0 0 4.6 9a1.65 1.65 0 0 0-.33-1.82l-.06-.06a2 2 0 1 1 2.83-2.83l.06.06A1.65 1.65 0 0 0 9 4.68a1.65 1.65 0 "
    "0 0 1-1.51V3a2 2 0 1 1 4 0v.09a1.65 1.65 0 0 0 1 1.51 1.65 1.65 0 0 0 1.82-.33l.06-.06a2 2 0 1 1 2.83 2.83l-.06.06"
    "A1.65 1.65 0 0 0 19.4 9a1.65 1.65 0 0 0 1.51 1H21a2 2 0 1 1 0 4h-.09a1.65 1.65 0 0 0-1.51 1z'/>",
    // message
    "<path d='M21 15a2 2 0 0 1-2 2H7l-4 4V5a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2z'/>",
    // trash
    "<polyline points='3 6 5 6 21 6'/><path d='M19 6v14a2 2 0 0 1-2 2H7a2 2 0 0 1-2-2V6m3 0V4a2 2 0 0 1 2-2h4a2 2 0 0 "
    "1 2 2v2'/><line x1='10' y1='11' x2='10' y2='17'/><line x1='14' y1='11' x2='14' y2='17'/>",
    // copy
    "<rect x='9' y='9' width='13' height='13' rx='2' ry='2'/><path d='M5 15H4a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2h9a2 2 0 0 "
    "1 2 2v1'/>",
    // send
    "<line x1='22' y1='2' x2='11' y2='13'/><polygon points='22 2 15 22 11 13 2 9 22 2'/>",
    // clock
    "<circle cx='12' cy='12' r='10'/><polyline points='12 6 12 12 16 14'/>",
    // chevrons and plus
    "<polyline points='6 9 12 15 18 9'/><line x1='12' y1='3' x2='12' y2='7'/><line x1='10' y1='5' x2='14' y2='5'/>",
    // refresh
    "<polyline points='23 4 23 10 17 10'/><polyline points='1 20 1 14 7 14'/><path d='M3.51 9a9 9 0 0 1 14.85-3.36L23 "
    "10M1 14l4.64 4.36A9 9 0 0 0 20.49 15'/>",
    // cpu
    "<rect x='4' y='4' width='16' height='16' rx='2'/><rect x='9' y='9' width='6' height='6'/><path d='M9 1v3M15 1v3M9 "
    "20v3M15 20v3M20 9h3M20 14h3M1 9h3M1 14h3'/>",
};

// Filled icons.
const char* kFillIcons[] = {
    "<path fill-rule='evenodd' d='M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20zm0 4a1.5 1.5 0 1 1 0 3 1.5 1.5 0 0 1 0-3zm-2 "
    "5h3v7h-3z'/>",
    "<path d='M12 21.35l-1.45-1.32C5.4 15.36 2 12.28 2 8.5 2 5.42 4.42 3 7.5 3c1.74 0 3.41.81 4.5 2.09C13.09 3.81 14.76 "
    "3 16.5 3 19.58 3 22 5.42 22 8.5c0 3.78-3.4 6.86-8.55 11.54L12 21.35z'/>",
    "<path d='M12 17.27L18.18 21l-1.64-7.03L22 9.24l-7.19-.61L12 2 9.19 8.63 2 9.24l5.46 4.73L5.82 21z'/>",
    "<g opacity='0.8'><rect x='3' y='3' width='8' height='8' rx='1.5'/><rect x='13' y='3' width='8' height='8' "
    "rx='1.5'/><rect x='3' y='13' width='8' height='8' rx='1.5'/></g><circle cx='17' cy='17' r='4'/>",
    "<path d='M4 4h16v12H5.17L4 17.17V4m0-2c-1.1 0-1.99.9-1.99 2L2 22l4-4h14c1.1 0 2-.9 2-2V4c0-1.1-.9-2-2-2H4z'/>",
};

// Crosses each of the ten stroke bodies with four styles and each of the five filled bodies with
// two view boxes. The benchmarks divide by the size of the returned list, so adding a body or a
// variant changes the work per iteration but keeps the per-icon figures right.
std::vector<std::string> icons() {
  std::vector<std::string> out;
  const char* widths[] = {"2", "1.5", "2.5", "1.75"};
  const char* caps[] = {"round", "round", "square", "butt"};
  int k = 0;
  for (const char* body : kStrokeIcons) {
    for (int v = 0; v < 4; v++, k++) {
      // The style goes on the root element and reaches the shapes by SVG inheritance, so the
      // bodies carry no stroke attributes of their own. Variant 2, for example, is 2.5 wide with
      // square caps and round joins, and variant 3 is 1.75 wide with butt caps and miter joins.
      std::string attrs = std::string(" fill='none' stroke='currentColor' stroke-width='") + widths[v] +
                          "' stroke-linecap='" + caps[v] + "' stroke-linejoin='" + (v == 3 ? "miter" : "round") + "'";
      std::string inner = body;
      // Turning about (12, 12), the middle of the 24-unit grid, keeps the icon centred. The curves
      // and edges then no longer line up with the pixel grid.
      if (v == 2) inner = "<g transform='rotate(15 12 12)'>" + inner + "</g>";
      // The dash pattern is inherited like the other stroke properties, so one wrapping group
      // dashes each shape in the body: 3 units on, 1 off.
      if (v == 3) inner = "<g stroke-dasharray='3 1'>" + inner + "</g>";
      out.push_back("<svg xmlns='http://www.w3.org/2000/svg' width='24' height='24' viewBox='0 0 24 24'" + attrs + ">" +
                    inner + "</svg>");
    }
  }
  for (const char* body : kFillIcons) {
    for (int v = 0; v < 2; v++) {
      // Variant 0 has a view box two units larger on each side, so at 24 pixels the icon is scaled
      // by 24/28, about 0.86. Variant 1 maps units to pixels one to one. Neither has a width or
      // height, which leaves the size to the caller's target.
      out.push_back(std::string("<svg xmlns='http://www.w3.org/2000/svg' viewBox='") + (v ? "0 0 24 24" : "-2 -2 28 28") +
                    "' fill='currentColor'>" + body + "</svg>");
    }
  }
  return out;  // 40 stroke icons and 10 filled ones
}

// ---- the illustration ----

struct lcg {
  // The fixed seed makes repeated runs of the program draw the same illustration.
  uint64_t s = 42;
  // Gives a value from 0 up to but not including 1. The multiplication wraps modulo 2^64, which
  // unsigned arithmetic defines; the top 53 bits are kept because a double holds exactly that
  // many, and dividing by 2^53 scales them.
  double next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(s >> 11) / static_cast<double>(1ULL << 53);
  }
  // Maps one draw linearly onto the range from a to b: with a draw of 0.25, in(-40, 40) gives -20.
  // Each call advances the state, so adding or removing one changes everything generated after it.
  double in(double a, double b) { return a + (b - a) * next(); }
};

// Two decimals, so 1/3 becomes "0.33". snprintf bounds the write to the buffer, and the
// coordinates used here are at most a few characters long.
std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// Builds the text in painting order, since later SVG elements cover earlier ones: sky and sun,
// clouds, hills, trees, road, then a tint over everything. The trees are added by byte count, not
// by number, so longer text in the earlier parts means fewer trees.
std::string illustration() {
  lcg r;
  std::string s =
      "<svg xmlns='http://www.w3.org/2000/svg' width='800' height='600' viewBox='0 0 800 600'>"
      "<style>.trunk{fill:#6d4c41} .cloud{fill:#fff;opacity:0.85} .road{stroke:#fff;stroke-dasharray:12 8}</style><defs>"
      "<linearGradient id='sky' x2='0' y2='1'><stop offset='0' stop-color='#1e88e5'/><stop offset='1' "
      "stop-color='#bbdefb'/></linearGradient>"
      "<radialGradient id='sun' fx='0.4' fy='0.4'><stop offset='0' stop-color='#fffde7'/><stop offset='1' "
      "stop-color='#ffb300'/></radialGradient>"
      "<clipPath id='frame'><rect x='10' y='10' width='780' height='580' rx='24'/></clipPath>";
  // One gradient per hill. The ids must cover those the hill loop refers to, so both loops run to
  // 12. The top colour grows lighter with i, from rgb(40,120,60) to rgb(128,186,60).
  for (int i = 0; i < 12; i++) {
    s += "<linearGradient id='hill" + std::to_string(i) + "' x2='0' y2='1'><stop offset='0' stop-color='rgb(" +
         std::to_string(40 + i * 8) + "," + std::to_string(120 + i * 6) + ",60)'/><stop offset='1' stop-color='#1b5e20'/>"
         "</linearGradient>";
  }
  // The group opened here clips the whole scene to the rounded frame; it stays open until the
  // second closing tag after the tint.
  s += "</defs><g clip-path='url(#frame)'><rect width='800' height='600' fill='url(#sky)'/>"
       "<circle cx='620' cy='120' r='60' fill='url(#sun)'/>";
  // Clouds: groups of circles with group opacity.
  for (int i = 0; i < 30; i++) {
    const double x = r.in(0, 800), y = r.in(30, 220);
    // The class sets the opacity on the group, not on the ellipses, so the five must be combined
    // first and then faded as one. Overlaps inside a cloud therefore do not show as denser
    // patches.
    s += "<g class='cloud'>";
    for (int k = 0; k < 5; k++) {
      s += "<ellipse cx='" + num(x + r.in(-40, 40)) + "' cy='" + num(y + r.in(-10, 10)) + "' rx='" + num(r.in(15, 35)) +
           "' ry='" + num(r.in(10, 20)) + "'/>";
    }
    s += "</g>";
  }
  // Hills: long cubic paths.
  for (int i = 0; i < 12; i++) {
    // Base lines run from 250 for the first hill to 558 for the last, so each later hill sits
    // lower and covers the foot of the ones before it.
    const double base = 250 + i * 28;
    std::string d = "M0 " + num(base);
    double x = 0;
    while (x < 800) {
      // Steps of 40 to 90 units give roughly 9 to 20 curves per hill. A step is never shorter than
      // 40, so the control points at x + 20 and nx - 20 meet at worst and do not cross. The last
      // curve may end beyond 800, outside the picture.
      const double nx = x + r.in(40, 90);
      d += " C" + num(x + 20) + " " + num(base - r.in(0, 60)) + " " + num(nx - 20) + " " + num(base - r.in(0, 60)) + " " +
           num(nx) + " " + num(base + r.in(-10, 10));
      x = nx;
    }
    // Runs down to the bottom edge and back to the left, which turns the ridge line into a closed
    // area to fill.
    d += " V600 H0 Z";
    s += "<path d='" + d + "' fill='url(#hill" + std::to_string(i) + ")'/>";
  }
  // Trees: trunks and crowns built from arcs and curves.
  while (s.size() < 180000) {
    const double x = r.in(0, 800), y = r.in(300, 580), k = r.in(0.5, 1.5);
    // The scale applies inside the translation, so the tree grows about its own origin and (x, y)
    // stays where it was drawn. With k = 1.5 the crown's top, at -40, lies 60 units above y.
    s += "<g transform='translate(" + num(x) + " " + num(y) + ") scale(" + num(k) + ")'>";
    s += "<rect class='trunk' x='-3' y='-4' width='6' height='22' rx='2'/>";
    // Drawn after the trunk, the crown hides the trunk's upper end. The relative segments come
    // back to the starting point: the right side ends at (18, -12), the base runs from (8, 2) to
    // (-8, 2), and the left side mirrors the right.
    s += "<path d='M0 -40 c12 4 22 16 18 28 a14 14 0 0 1 -10 14 h-16 a14 14 0 0 1 -10 -14 c-4 -12 6 -24 18 -28z' "
         "fill='rgb(" + std::to_string(static_cast<int>(r.in(30, 90))) + "," + std::to_string(static_cast<int>(r.in(110, 170))) +
         ",70)' stroke='#1b5e20' stroke-width='1.5' stroke-linejoin='round'/>";
    s += "</g>";
  }
  // A dashed road and a few semi-transparent overlays.
  s += "<path class='road' d='M-10 590 C200 480 400 560 810 420' fill='none' stroke-width='4' stroke-linecap='round'/>";
  // The first closing tag ends the tint's group, the second the clipped group that holds the whole
  // scene.
  s += "<g opacity='0.3'><rect x='0' y='0' width='800' height='600' fill='#ff7043'/></g></g>";
  while (s.size() < 200000) s += "<!-- padding to the size of a typical exported illustration -->";
  // The padding comments stand inside the root element, so they add to the parsing but draw
  // nothing. The text ends up past 200,000 bytes by less than one padding comment plus this tag.
  s += "</svg>";
  return s;
}

// Built on the first call and shared from then on, so both renderers get the very same strings.
const std::vector<std::string>& iconDocs() {
  static const std::vector<std::string> v = icons();
  return v;
}

const std::string& illustrationDoc() {
  static const std::string s = illustration();
  return s;
}

// ---- ours ----

void drawOurs(const std::string& text, int64_t w, int64_t h, std::vector<uint8_t>& pix) {
  auto doc = svg::Parse(text);
  // A document that fails to parse stops the program, because its time would otherwise be counted
  // as a fast drawing.
  if (!doc.Ok()) std::abort();
  // Each document starts on transparent pixels instead of on top of the previous one. The clearing
  // is part of the measured time, as it is in drawRsvg.
  std::fill(pix.begin(), pix.end(), 0);
  doc->Draw(svg::RGBA::Of(pix.data(), w, h), scene::Color{0, 0, 0, 255}, false);
}

void Icons24_ours(benchmark::State& state) {
  std::vector<uint8_t> pix(24 * 24 * 4);
  for (auto _ : state) {
    // One iteration is the whole set of 50 documents, so the reported time per iteration is for
    // all of them.
    for (const std::string& d : iconDocs()) drawOurs(d, 24, 24, pix);
    benchmark::DoNotOptimize(pix.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * iconDocs().size()));
  // The rate is icons per second and kInvert turns it into seconds per icon: 5,000 icons in 0.05 s
  // give 0.00001, that is 10 microseconds.
  state.counters["us_per_icon"] = benchmark::Counter(static_cast<double>(state.iterations() * iconDocs().size()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(Icons24_ours)->Unit(benchmark::kMicrosecond);

void IconsParse_ours(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& d : iconDocs()) {
      auto doc = svg::Parse(d);
      // The parsed document is destroyed at the end of each pass, so freeing it is timed together
      // with parsing.
      benchmark::DoNotOptimize(doc);
    }
  }
  state.counters["us_per_icon"] = benchmark::Counter(static_cast<double>(state.iterations() * iconDocs().size()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(IconsParse_ours)->Unit(benchmark::kMicrosecond);

void IconsDraw_ours(benchmark::State& state) {
  std::vector<svg::Doc> docs;
  // Parsing happens before the timed loop, which leaves only clearing and drawing to be measured.
  for (const std::string& d : iconDocs()) docs.push_back(*svg::Parse(d));
  std::vector<uint8_t> pix(24 * 24 * 4);
  for (auto _ : state) {
    for (const svg::Doc& d : docs) {
      std::fill(pix.begin(), pix.end(), 0);
      d.Draw(svg::RGBA::Of(pix.data(), 24, 24), scene::Color{0, 0, 0, 255}, false);
    }
    benchmark::DoNotOptimize(pix.data());
  }
  state.counters["us_per_icon"] = benchmark::Counter(static_cast<double>(state.iterations() * iconDocs().size()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(IconsDraw_ours)->Unit(benchmark::kMicrosecond);

void Illustration_ours(benchmark::State& state) {
  std::vector<uint8_t> pix(800 * 600 * 4);
  for (auto _ : state) {
    drawOurs(illustrationDoc(), 800, 600, pix);
    benchmark::DoNotOptimize(pix.data());
  }
  // The size of the source text, not of the pixels.
  state.counters["bytes"] = static_cast<double>(illustrationDoc().size());
}
BENCHMARK(Illustration_ours)->Unit(benchmark::kMillisecond);

void IllustrationDraw_ours(benchmark::State& state) {
  // Parsed once outside the loop; the gap between this benchmark and Illustration_ours is
  // therefore about the cost of parsing.
  svg::Doc doc = *svg::Parse(illustrationDoc());
  std::vector<uint8_t> pix(800 * 600 * 4);
  for (auto _ : state) {
    std::fill(pix.begin(), pix.end(), 0);
    doc.Draw(svg::RGBA::Of(pix.data(), 800, 600), scene::Color{0, 0, 0, 255}, false);
    benchmark::DoNotOptimize(pix.data());
  }
}
BENCHMARK(IllustrationDraw_ours)->Unit(benchmark::kMillisecond);

// ---- hostile pictures ----

std::string repeated(std::string_view s, int n) {
  // With n = 0 the result is empty, which nestedGroups(0) relies on to leave the groups out.
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

// The line sits in defs and so is not painted itself; only the uses paint it. The attributes are
// pasted into the tag as they are, and an empty string gives the solid line of the anchor. At 16
// bytes a use, 1,000 uses make 16,000 bytes of text.
std::string usedLine(std::string_view attrs, int uses) {
  return "<svg width='64' height='64'><defs><line id='l' x2='64' y2='64' stroke='#000' " + std::string(attrs) +
         "/></defs>" + repeated("<use href='#l'/>", uses) + "</svg>";
}

// An opacity just below 1 is what makes a group need compositing as a unit. Sixteen of them
// multiply to about 0.85, so the shapes stay clearly visible. The view box is 64 units wide, so a
// 4096-pixel target scales the shapes by 64.
std::string nestedGroups(int n) {
  return "<svg width='64' height='64' viewBox='0 0 64 64'>" + repeated("<g opacity='0.99'>", n) +
         "<rect width='40' height='40' fill='red'/><rect x='20' y='20' width='40' height='40' fill='blue' "
         "fill-opacity='0.5'/>" +
         repeated("</g>", n) + "</svg>";
}

// Parses and draws; a refused document costs its parse.
void hostile(benchmark::State& state, const std::string& text, int64_t size) {
  // Four bytes per pixel: 64 MiB for the 4096-pixel cases, allocated once before the timing
  // starts.
  std::vector<uint8_t> pix(static_cast<size_t>(size * size * 4));
  bool drawn = false;
  for (auto _ : state) {
    auto doc = svg::Parse(text);
    // Unlike in drawOurs, a refusal is an accepted outcome here and does not stop the program.
    if (doc.Ok()) {
      std::fill(pix.begin(), pix.end(), 0);
      doc->Draw(svg::RGBA::Of(pix.data(), size, size), scene::Color{0, 0, 0, 255}, false);
      drawn = true;
    }
    benchmark::DoNotOptimize(pix.data());
  }
  state.counters["bytes"] = static_cast<double>(text.size());
  // Read this next to the time: 0 means the document was refused and only parsing was measured, 1
  // that it parsed and Draw was called.
  state.counters["drawn"] = drawn ? 1 : 0;
}

// The numbers must agree with the names registered below, as nothing else ties a case to its
// label. Each text is built before hostile starts its loop and so is not timed.
void Hostile(benchmark::State& state, int which) {
  switch (which) {
    case 0: hostile(state, usedLine("stroke-dasharray='0.001'", 1000), 64); break;
    case 1:
      // Here each line carries its own dash pattern, so the cost comes from 400 separate elements
      // and not from one shared by reference.
      hostile(state,
              "<svg width='64' height='64'>" +
                  repeated("<line x2='64' y2='64' stroke='#000' stroke-dasharray='0.001'/>", 400) + "</svg>",
              64);
      break;
    // 65,536 dashes per use, 4 budget points per dash: 7 uses fit.
    case 2: hostile(state, usedLine("stroke-dasharray='0.001'", 7), 64); break;
    case 3: hostile(state, usedLine("", 1000), 64); break;
    case 4: hostile(state, nestedGroups(16), 4096); break;
    // Number 5, the anchor of the nested case: the same two shapes at the same size with no groups
    // around them.
    default: hostile(state, nestedGroups(0), 4096); break;
  }
}
// CPU time is taken for the whole process, so work done on other threads counts too, not just that
// of the benchmark's own thread.
BENCHMARK_CAPTURE(Hostile, dashed_uses, 0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(Hostile, tiny_dashes, 1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(Hostile, dashes_in_budget, 2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(Hostile, plain_uses, 3)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(Hostile, nested_layers, 4)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(Hostile, plain_layers, 5)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// ---- librsvg ----

void drawRsvg(const std::string& text, int w, int h, cairo_surface_t* surface) {
  RsvgHandle* handle =
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(), nullptr);
  // The constructor returns null when the text cannot be parsed; stopping here matches drawOurs.
  if (!handle) std::abort();
  cairo_t* cr = cairo_create(surface);
  // Painting with CLEAR sets the surface to transparent. OVER has to be restored before rendering,
  // or the shapes would erase instead of paint.
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  // librsvg scales the document to fit this rectangle, so icons without a width or height also
  // fill the target.
  RsvgRectangle viewport{0, 0, static_cast<double>(w), static_cast<double>(h)};
  rsvg_handle_render_document(handle, cr, &viewport, nullptr);
  // Both the context and the handle belong to this function and are released for each document, so
  // memory does not pile up over the iterations. The surface stays with the caller.
  cairo_destroy(cr);
  g_object_unref(handle);
}

void Icons24_rsvg(benchmark::State& state) {
  // Created once outside the loop and reused, like the pixel buffer in Icons24_ours, and also four
  // bytes per pixel.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 24, 24);
  for (auto _ : state) {
    for (const std::string& d : iconDocs()) drawRsvg(d, 24, 24, surface);
  }
  // The same formula as in Icons24_ours, so the two figures compare directly.
  state.counters["us_per_icon"] = benchmark::Counter(static_cast<double>(state.iterations() * iconDocs().size()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  cairo_surface_destroy(surface);
}
BENCHMARK(Icons24_rsvg)->Unit(benchmark::kMicrosecond);

void Illustration_rsvg(benchmark::State& state) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 800, 600);
  for (auto _ : state) drawRsvg(illustrationDoc(), 800, 600, surface);
  state.counters["bytes"] = static_cast<double>(illustrationDoc().size());
  cairo_surface_destroy(surface);
}
BENCHMARK(Illustration_rsvg)->Unit(benchmark::kMillisecond);

}  // namespace

// Expands to main, which runs the benchmarks registered above. It stands outside the unnamed
// namespace because main must be a global function.
BENCHMARK_MAIN();
