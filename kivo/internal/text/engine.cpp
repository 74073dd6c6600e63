/*
 * Gives the font engines the work they can share whatever the font technology, and a stub engine
 * with made-up metrics for when the platform's engine cannot start. Family lists are split,
 * matched against generic names and resolved through a caller's test of what is installed. Feature
 * strings become tag and value pairs, runes become UTF-16 with a map back to rune numbers, and
 * languages become runs that differ from the paragraph's. Decoration strokes come from each font's
 * own metrics. Apart from the stub's font cache and the scratch lists, nothing here keeps changing
 * state between calls.
 */
#include "kivo/internal/text/engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/log.h"
#include "base/unicode.h"
#include "base/utf8.h"

#include <unicode/uscript.h>

namespace kivo::text {

// Zero, negative and NaN sizes all fail the comparison and become kDefaultSize.
float FontSize(float size) { return size > 0 ? size : kDefaultSize; }

// Zero or less counts as unset and gives 400; larger values are capped, so the result stays within
// 1 to 999.
int weight(int w) {
  if (w <= 0) return 400;
  return w > 999 ? 999 : w;
}

void shapeScratch::resetScratch() {
  // clear() keeps a vector's memory, so after a large layout the lists are swapped with empty ones
  // to release it. The glyph list's capacity decides for all three.
  if (glyphs.capacity() > 4096) {
    std::vector<Glyph>().swap(glyphs);
    std::vector<shapedRun>().swap(runs);
    std::vector<shapedLine>().swap(lines);
  }
  glyphs.clear();
  runs.clear();
  lines.clear();
}

float roundHalfAway(float v) { return std::round(v); }

// Taking off 0.5 before ceil sends halves down: 10.0625 is 80.5 eighths, and ceil(80) gives 10.0,
// while 10.07 gives ceil(80.06) = 81 eighths, or 10.125.
float eighths(double v) { return static_cast<float>(std::ceil(8 * v - 0.5) / 8); }

size_t sharedRunes(std::span<const char32_t> a, std::span<const char32_t> b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  // A block that differs or runs past the end is left to the next smaller step. With 300 equal
  // runes this takes one block of 256, two of 16, then 12 single runes.
  for (const size_t block : {size_t{256}, size_t{16}}) {
    while (i + block <= n && std::memcmp(a.data() + i, b.data() + i, block * sizeof(char32_t)) == 0) i += block;
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

float stubEngine::baseline(float y) { return roundHalfAway(y); }

std::shared_ptr<const Font> stubEngine::font(const Style& s) {
  float size = FontSize(s.Size);
  // The key is the size alone, so styles differing in family or weight share one Font. The map
  // also keeps that Font alive for the raw pointers shape puts in its glyphs.
  auto& f = fonts[size];
  if (!f) {
    auto made = std::make_shared<Font>();
    made->Size = size;
    made->Ascent = 0.8f * size;
    made->Descent = 0.2f * size;
    f = made;
  }
  return f;
}

// Every rune becomes one glyph half the font size wide, so at size 14 glyph 3 sits at X 21.
// Wrapping is ignored, and empty text still gives one line with one empty run.
std::vector<shapedLine> stubEngine::shape(std::span<const char32_t> runes, const Style& style,
                                          std::span<const Span>, float, bool rtl, bool) {
  std::shared_ptr<const Font> f = font(style);
  shapedRun run;
  run.font = f;
  run.end = static_cast<int64_t>(runes.size());
  run.glyphs.reserve(runes.size());
  float adv = f->Size * 0.5f;
  for (size_t i = 0; i < runes.size(); ++i) {
    Glyph g;
    g.Font = f.get();
    g.X = static_cast<float>(i) * f->Size * 0.5f;
    g.Advance = adv;
    g.Cluster = static_cast<int64_t>(i);
    // Direction is only marked on the glyph; X rises with the rune index either way.
    g.RTL = rtl;
    run.glyphs.push_back(g);
  }
  std::vector<shapedLine> lines(1);
  lines[0].end = run.end;
  lines[0].runs.push_back(std::move(run));
  return lines;
}

std::unique_ptr<engine> newEngine() {
  base::Result<std::unique_ptr<engine>> e = newPlatformEngine();
  if (e.Ok()) return std::move(*e);
  base::Logf("kivo: {}: text will not show", e.Err().Text());
  return std::make_unique<stubEngine>();
}

namespace {

// Compares with fixed ASCII characters, so no byte of a multi-byte UTF-8 name is taken for a
// blank. The result points into the caller's text.
std::string_view trimSpace(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::vector<std::string> familyList(std::string_view list) {
  std::vector<std::string> out;
  size_t pos = 0;
  // The test is <= so that the piece after the last comma is read too; pos then becomes size + 1
  // and ends the loop.
  while (pos <= list.size()) {
    size_t comma = list.find(',', pos);
    if (comma == std::string_view::npos) comma = list.size();
    std::string_view piece = trimSpace(list.substr(pos, comma - pos));
    while (!piece.empty() && (piece.front() == '"' || piece.front() == '\'')) piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == '"' || piece.back() == '\'')) piece.remove_suffix(1);
    if (!piece.empty()) out.emplace_back(piece);
    pos = comma + 1;
  }
  return out;
}

// An empty name counts as the interface font. An empty result marks a named family, which callers
// must handle before asking genericCandidates, since that answers unknown names with a list as
// well.
std::string generic(std::string_view name) {
  std::string n = base::unicode::ToLower(name);
  if (n.empty() || n == "system-ui" || n == "-apple-system" || n == "blinkmacsystemfont" ||
      n == "ui-sans-serif") {
    return "system-ui";
  }
  if (n == "sans-serif") return "sans-serif";
  if (n == "serif" || n == "ui-serif") return "serif";
  if (n == "monospace" || n == "ui-monospace") return "monospace";
  return "";
}

const std::vector<std::string>& genericCandidates(std::string_view g) {
  struct entry {
    std::string_view name;
    std::vector<std::string> candidates;
  };
  static const std::vector<entry> table = {
      {"system-ui", {"Segoe UI", "Tahoma", "Arial", "DejaVu Sans"}},
      {"sans-serif", {"Segoe UI", "Arial", "DejaVu Sans"}},
      {"serif", {"Times New Roman", "Cambria", "Georgia", "DejaVu Serif"}},
      {"monospace", {"Cascadia Mono", "Consolas", "Courier New", "DejaVu Sans Mono"}},
  };
  for (const entry& e : table) {
    if (g == e.name) return e.candidates;
  }
  // Relies on system-ui being the table's first entry. The table is static, so returned references
  // stay valid.
  return table[0].candidates;
}

// A generic name with no installed candidate does not end the search; the next entry is tried. The
// final fallback is returned even though has refused it, so the result is never empty.
std::string resolveFamily(std::string_view list, const std::function<bool(const std::string&)>& has) {
  for (const std::string& name : familyList(list)) {
    std::string g = generic(name);
    if (g.empty()) {
      if (has(name)) return name;
      continue;
    }
    for (const std::string& c : genericCandidates(g)) {
      if (has(c)) return c;
    }
  }
  const std::vector<std::string>& ui = genericCandidates("system-ui");
  for (const std::string& c : ui) {
    if (has(c)) return c;
  }
  return ui.back();
}

std::vector<feature> features(std::string_view text) {
  std::vector<feature> out;
  if (text.empty()) return out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view piece = trimSpace(text.substr(pos, comma - pos));
    // Moves on before any of the checks below can continue, or a rejected piece would be read
    // forever.
    pos = comma + 1;
    std::string_view name = piece, value;
    bool hasValue = false;
    size_t eq = piece.find('=');
    if (eq != std::string_view::npos) {
      name = trimSpace(piece.substr(0, eq));
      value = trimSpace(piece.substr(eq + 1));
      hasValue = true;
    }
    uint64_t v = 1;
    if (hasValue) {
      // Ten digits cannot overflow the 64-bit sum, yet can pass 32 bits: 4294967296 gets through
      // here and is dropped by the range check after the loop.
      if (value.empty() || value.size() > 10) continue;
      v = 0;
      bool ok = true;
      for (char c : value) {
        if (c < '0' || c > '9') {
          ok = false;
          break;
        }
        v = v * 10 + static_cast<uint64_t>(c - '0');
      }
      if (!ok || v > 0xFFFFFFFFull) continue;
    }
    if (name.size() != 4) continue;
    bool printable = std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
    if (!printable) continue;
    feature f;
    std::copy(name.begin(), name.end(), f.tag);
    f.value = static_cast<uint32_t>(v);
    out.push_back(f);
  }
  return out;
}

// U+1F600 less 0x10000 is 0xF600; its top bits 0x3D give 0xD83D and its low ten bits 0x200 give
// 0xDE00.
void appendUTF16(std::vector<char16_t>& units, char32_t r) {
  if (r >= 0x10000 && r <= 0x10FFFF) {
    units.push_back(static_cast<char16_t>(0xD800 + ((r - 0x10000) >> 10)));
    units.push_back(static_cast<char16_t>(0xDC00 + ((r - 0x10000) & 0x3FF)));
  } else if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    units.push_back(0xFFFD);
  } else {
    units.push_back(static_cast<char16_t>(r));
  }
}

void utf16Text(std::span<const char32_t> runes, std::vector<char16_t>* units, std::vector<int64_t>* index) {
  units->clear();
  index->clear();
  units->reserve(runes.size());
  index->reserve(runes.size() + 1);
  for (size_t i = 0; i < runes.size(); ++i) {
    if (runes[i] < 0xD800) {  // one unit: most text, taken without the general case's checks
      units->push_back(static_cast<char16_t>(runes[i]));
      index->push_back(static_cast<int64_t>(i));
      continue;
    }
    size_t before = units->size();
    appendUTF16(*units, runes[i]);
    // Both halves of a surrogate pair point to the same rune, keeping index one entry longer than
    // units.
    for (size_t k = before; k < units->size(); ++k) index->push_back(static_cast<int64_t>(i));
  }
  index->push_back(static_cast<int64_t>(runes.size()));
}

std::u16string utf16z(std::string_view s) {
  if (s.find('\0') != std::string_view::npos) return std::u16string();
  std::vector<char16_t> units;
  base::utf8::ForEachRune(s, [&](char32_t r, size_t, size_t) { appendUTF16(units, r); });
  return std::u16string(units.begin(), units.end());
}

std::vector<Stroke> fontDecorations(const decoRange& d) {
  std::vector<Stroke> out;
  if (!d.line) return out;
  const std::vector<Glyph>& gs = d.line->Glyphs;
  // Clamping both ends keeps the glyph lookups in bounds; an empty or reversed range draws
  // nothing.
  int64_t j = std::min<int64_t>(d.j, static_cast<int64_t>(gs.size()));
  double y = static_cast<double>((d.y + d.line->Baseline) * d.scale);
  for (int64_t a = std::max<int64_t>(d.i, 0); a < j;) {
    const Font* f = gs[static_cast<size_t>(a)].Font;
    int64_t b = a;
    // The extent is gathered by least and greatest edge, so it holds even where X does not rise
    // from glyph to glyph.
    float left = gs[static_cast<size_t>(a)].X, right = left + gs[static_cast<size_t>(a)].Advance;
    while (b < j && gs[static_cast<size_t>(b)].Font == f) {
      const Glyph& g = gs[static_cast<size_t>(b)];
      left = std::min(left, g.X);
      right = std::max(right, g.X + g.Advance);
      ++b;
    }
    // Must come before the null test, or a group without a font would repeat forever.
    a = b;
    if (!f) continue;
    double top, thick;
    if (d.d == DecorationUnderline) {
      // Baseline and offset are rounded apart, so the underline's top is a whole pixel: 16.6 and
      // 2.6 give 17 + 3 = 20. A strikethrough is left to the eighths below.
      top = std::round(y) + std::round(-static_cast<double>(f->underlineTop) * d.scale);
      thick = static_cast<double>(f->underlineThick) * d.scale;
    } else {
      top = y - static_cast<double>(f->strikeTop) * d.scale;
      thick = static_cast<double>(f->strikeThick) * d.scale;
    }
    out.push_back(Stroke{eighths(static_cast<double>((left + d.x) * d.scale)),
                         eighths(static_cast<double>((right + d.x) * d.scale)), eighths(top),
                         eighths(top + thick)});
  }
  return out;
}

bool writesHan(std::string_view tag) {
  std::string t = base::unicode::ToLower(tag);
  // With no separator find returns npos and substr keeps the whole tag, so "zh-Hant-TW" and "zh"
  // both compare as "zh".
  t = t.substr(0, t.find('-'));
  t = t.substr(0, t.find('_'));
  static const char* const han[] = {"ja",  "ko",  "zh",  "cdo", "cjy", "cmn", "cpx", "czh", "czo",
                                    "gan", "hak", "hsn", "lzh", "mnp", "nan", "wuu", "yue"};
  for (const char* h : han) {
    if (t == h) return true;
  }
  return false;
}

bool isCJK(char32_t r) {
  if (r < 0x2E80) return false;
  // Tested by range because ICU gives marks such as U+3001 and U+FF01 the common script, not Han.
  if ((r >= 0x3000 && r <= 0x303F) || (r >= 0xFF00 && r <= 0xFFEF)) return true;
  UErrorCode err = U_ZERO_ERROR;
  return uscript_getScript(static_cast<UChar32>(r), &err) == USCRIPT_HAN && U_SUCCESS(err);
}

std::vector<langRun> langRuns(std::span<const char32_t> runes, std::string_view lang, std::span<const Span> spans) {
  std::vector<langRun> out;
  bool spanLang = std::any_of(spans.begin(), spans.end(), [](const Span& s) { return !s.Lang.empty(); });
  // Without span languages, no rune can differ from a paragraph language that is empty or writes
  // Han, so the scan is skipped.
  if ((lang.empty() || writesHan(lang)) && !spanLang) return out;
  size_t si = 0;
  int64_t prev = 0;
  for (size_t i = 0; i < runes.size(); ++i) {
    int64_t idx = static_cast<int64_t>(i);
    // Spans carry only an end and start where the one before stopped. prev is the furthest end
    // passed, so a span ending at or before it covers nothing and is skipped.
    while (si < spans.size() && std::max(spans[si].End, prev) <= idx) {
      prev = std::max(spans[si].End, prev);
      ++si;
    }
    std::string_view l = lang;
    if (si < spans.size() && !spans[si].Lang.empty()) l = spans[si].Lang;
    // Runs after the span's language is chosen, so Han inside a "fr" span also falls back to the
    // empty language.
    if (!l.empty() && isCJK(runes[i]) && !writesHan(l)) l = "";
    if (l == lang) continue;
    if (!out.empty() && out.back().end == idx && out.back().lang == l) {
      out.back().end = idx + 1;
    } else {
      out.push_back(langRun{idx, idx + 1, std::string(l)});
    }
  }
  return out;
}

}  // namespace kivo::text
