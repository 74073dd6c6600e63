// The Linux text engine: fontconfig, HarfBuzz, ICU and FreeType behind the engine contract.
//
// Contents:
//   faces     - loaded font files, sized Font records
//   families  - family lists, generic families, the fallback chain, fontconfig's fallback
//   shape     - segments, bidi levels, font runs, HarfBuzz shaping, line breaking, lines
//   glyph     - rasterisation, rendering settings, decorations
#include "kivo/internal/text/freetype.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_LCD_FILTER_H
#include FT_TRUETYPE_TABLES_H
#include <hb-ft.h>
#include <hb.h>
#include <hb-ot.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include "base/filepath.h"
#include "base/os/env.h"
#include "base/os/files.h"
#include "base/unicode.h"
#include "kivo/internal/scene/text_contrast.h"
#include "kivo/internal/text/line_breaks.h"

namespace kivo::text {
namespace {

// ---- faces ----

// One face of a font file, with its HarfBuzz font at the face's own units.
struct ftFace : std::enable_shared_from_this<ftFace> {
  std::shared_ptr<FT_LibraryRec_> lib;  // outlives the face
  FT_Face ft = nullptr;
  hb_font_t* hb = nullptr;
  std::string family;
  std::string path;  // the font file
  int upem = 1000;
  bool color = false;

  // Whether each ASCII rune has a glyph (0 not asked yet, 1 no, 2 yes): a paragraph asks for
  // every one of its runes each time it is shaped.
  mutable std::array<uint8_t, 128> ascii{};
  // Whether a run of this face may be shaped word by word (0 not asked yet, 1 no, 2 yes).
  mutable uint8_t wordsApart = 0;
  // Whether the face has the old kerning table beside its positioning table.
  mutable bool kernTable = false;

  ~ftFace() {
    if (hb) hb_font_destroy(hb);
    if (ft) FT_Done_Face(ft);
  }
  bool has(char32_t r) const {
    if (r >= ascii.size()) return FT_Get_Char_Index(ft, r) != 0;
    uint8_t& known = ascii[r];
    if (known == 0) known = FT_Get_Char_Index(ft, r) != 0 ? 2 : 1;
    return known == 2;
  }
};

const char* const kThinFamilies[] = {"Courier New",      "Rod", "Rod Transparent", "Miriam Fixed",
                                     "Fixed Miriam Transparent", "Simplified Arabic Fixed"};


bool isSpaceRune(char32_t r) { return base::unicode::IsSpace(r); }

// ---- answers ----
//
// Loading fontconfig's configuration parses some thirty XML files and costs more than the rest
// of a start-up's text work together, while the first frame asks it a handful of questions
// (whether a family is installed, which file holds a face). The answers are kept in a file
// and read back at the next start, so that fontconfig is loaded only when a question comes
// that the file does not answer. The file holds what the answers rest on, and is used only
// while all of it holds: fontconfig's version, the variables and the program name it reads,
// and every configuration file, configuration folder and font folder it read (or would read
// were it there), plus the font files answered, with their identity, size and time of change.
// Any file that does not read back whole and intact (its checksum) answers nothing.

// A path as fontconfig's configuration saw it: absent, or a file or folder with this identity.
struct fileStamp {
  std::string path;
  bool exists = false;
  uint64_t device = 0, inode = 0, size = 0;
  int64_t mtime = 0;
  bool operator==(const fileStamp&) const = default;
};

fileStamp stampOf(const std::string& path) {
  fileStamp s;
  s.path = path;
  base::Result<base::os::FileInfo> info = base::os::Stat(path);
  if (!info.Ok()) return s;
  s.exists = true;
  s.device = info->Device;
  s.inode = info->Inode;
  s.size = info->Size;
  s.mtime = info->ModTimeUnixNano;
  return s;
}

// What fontconfig reads besides its files: its version, the variables that choose its files
// and default language, and the program name, which a configuration may match on.
std::vector<std::string> fontconfigInputs() {
  std::vector<std::string> out;
  out.push_back("version=" + std::to_string(FcGetVersion()));
  for (const char* name : {"FONTCONFIG_FILE", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT", "FC_LANG", "LC_ALL", "LC_CTYPE",
                           "LANG", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    const char* v = std::getenv(name);
    out.push_back(v ? std::string(name) + "=" + v : std::string(name));
  }
  base::Result<std::string> exe = base::os::Executable();
  out.push_back("program=" + (exe.Ok() ? base::filepath::Base(*exe) : std::string()));
  return out;
}

// The paths a loaded configuration rests on: the files and folders it read, their folders
// (where a new file would be read next time), its font folders, and the user's places that
// the usual configuration reads when they exist.
std::vector<std::string> configPaths(FcConfig* cfg) {
  std::set<std::string> paths;
  auto addList = [&](FcStrList* list, bool parents) {
    if (!list) return;
    while (FcChar8* s = FcStrListNext(list)) {
      std::string p = reinterpret_cast<const char*>(s);
      if (parents) paths.insert(base::filepath::Dir(p));
      paths.insert(std::move(p));
    }
    FcStrListDone(list);
  };
  addList(FcConfigGetConfigFiles(cfg), true);
  addList(FcConfigGetConfigDirs(cfg), false);
  addList(FcConfigGetFontDirs(cfg), false);
  if (base::Result<std::string> conf = base::os::UserConfigDir(); conf.Ok()) {
    paths.insert(*conf + "/fontconfig");
    paths.insert(*conf + "/fontconfig/conf.d");
    paths.insert(*conf + "/fontconfig/fonts.conf");
  }
  if (base::Result<std::string> home = base::os::HomeDir(); home.Ok()) {
    paths.insert(*home + "/.fonts.conf");
    paths.insert(*home + "/.fonts.conf.d");
    paths.insert(*home + "/.fonts");
  }
  paths.erase("");
  return {paths.begin(), paths.end()};
}

constexpr std::string_view kAnswersMagic = "kivo font answers 1\n";
constexpr size_t kAnswersMaxBytes = 1 << 20;
constexpr size_t kAnswersMax = 4096;

// FNV-1a of the bytes as 16 lower-case hexadecimal digits.
std::string checksum(std::string_view s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

void putField(std::string& out, std::string_view s) {
  out += std::to_string(s.size());
  out += ':';
  out += s;
}

// Reads one field written by putField; false when the input does not hold one.
bool getField(std::string_view& in, std::string_view& out) {
  size_t n = 0, i = 0;
  for (; i < in.size() && i < 8 && in[i] >= '0' && in[i] <= '9'; ++i) n = n * 10 + static_cast<size_t>(in[i] - '0');
  if (i == 0 || i >= in.size() || in[i] != ':' || n > in.size() - i - 1) return false;
  out = in.substr(i + 1, n);
  in.remove_prefix(i + 1 + n);
  return true;
}

bool getNumber(std::string_view& in, uint64_t& v) {
  std::string_view f;
  if (!getField(in, f) || f.empty() || f.size() > 20) return false;
  auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), v);
  return ec == std::errc() && end == f.data() + f.size();
}

struct fcAnswers {
  std::vector<std::string> inputs;  // fontconfigInputs() when the answers were given
  std::vector<fileStamp> stamps;    // sorted by path
  ftSettings settings;
  std::map<std::string, std::string> answers;
  bool dirty = false;  // holds answers the file lacks

  const std::string* find(const std::string& key) const {
    auto it = answers.find(key);
    return it == answers.end() ? nullptr : &it->second;
  }
  void stamp(const std::string& path) {
    auto it = std::lower_bound(stamps.begin(), stamps.end(), path,
                               [](const fileStamp& s, const std::string& p) { return s.path < p; });
    if (it == stamps.end() || it->path != path) stamps.insert(it, stampOf(path));
  }
  void add(const std::string& key, std::string value) {
    if (answers.size() >= kAnswersMax) return;
    answers[key] = std::move(value);
    dirty = true;
  }

  std::string encode() const {
    std::string body;
    putField(body, std::to_string(inputs.size()));
    for (const std::string& s : inputs) putField(body, s);
    putField(body, std::to_string(stamps.size()));
    for (const fileStamp& s : stamps) {
      putField(body, s.path);
      putField(body, s.exists ? "1" : "0");
      for (uint64_t v : {s.device, s.inode, s.size, static_cast<uint64_t>(s.mtime)}) putField(body, std::to_string(v));
    }
    for (bool b : {settings.aliased, settings.clearType, settings.bgr}) putField(body, b ? "1" : "0");
    putField(body, std::to_string(answers.size()));
    for (const auto& [k, v] : answers) {
      putField(body, k);
      putField(body, v);
    }
    return std::string(kAnswersMagic) + checksum(body) + "\n" + body;
  }

  // The answers a file holds, if it reads back intact.
  static std::optional<fcAnswers> decode(std::string_view in) {
    if (in.substr(0, kAnswersMagic.size()) != kAnswersMagic) return std::nullopt;
    in.remove_prefix(kAnswersMagic.size());
    if (in.size() < 17 || in[16] != '\n') return std::nullopt;
    const std::string_view sum = in.substr(0, 16);
    in.remove_prefix(17);
    if (sum != checksum(in)) return std::nullopt;
    fcAnswers a;
    std::string_view f;
    uint64_t n = 0;
    if (!getNumber(in, n) || n > 64) return std::nullopt;
    for (uint64_t i = 0; i < n; ++i) {
      if (!getField(in, f)) return std::nullopt;
      a.inputs.emplace_back(f);
    }
    if (!getNumber(in, n) || n > kAnswersMax * 2) return std::nullopt;
    for (uint64_t i = 0; i < n; ++i) {
      fileStamp s;
      uint64_t exists = 0, mtime = 0;
      if (!getField(in, f) || !getNumber(in, exists) || !getNumber(in, s.device) || !getNumber(in, s.inode) ||
          !getNumber(in, s.size) || !getNumber(in, mtime)) {
        return std::nullopt;
      }
      s.path = f;
      s.exists = exists != 0;
      s.mtime = static_cast<int64_t>(mtime);
      if (!a.stamps.empty() && !(a.stamps.back().path < s.path)) return std::nullopt;
      a.stamps.push_back(std::move(s));
    }
    uint64_t aliased = 0, clear = 0, bgr = 0;
    if (!getNumber(in, aliased) || !getNumber(in, clear) || !getNumber(in, bgr)) return std::nullopt;
    a.settings.aliased = aliased != 0;
    a.settings.clearType = clear != 0;
    a.settings.bgr = bgr != 0;
    if (!getNumber(in, n) || n > kAnswersMax) return std::nullopt;
    for (uint64_t i = 0; i < n; ++i) {
      std::string_view k, v;
      if (!getField(in, k) || !getField(in, v)) return std::nullopt;
      a.answers.emplace(std::string(k), std::string(v));
    }
    if (!in.empty()) return std::nullopt;
    return a;
  }

  // Whether the answers still hold: fontconfig would read the same inputs and files.
  bool current() const {
    if (inputs != fontconfigInputs()) return false;
    return std::all_of(stamps.begin(), stamps.end(), [](const fileStamp& s) { return stampOf(s.path) == s; });
  }
};

// The answers kept at path when they still hold; nothing otherwise.
std::optional<fcAnswers> readAnswers(const std::string& path) {
  if (path.empty()) return std::nullopt;
  base::Result<std::string> data = base::os::ReadFile(path, kAnswersMaxBytes);
  if (!data.Ok()) return std::nullopt;
  std::optional<fcAnswers> a = fcAnswers::decode(*data);
  if (!a || !a->current()) return std::nullopt;
  return a;
}

// Replaces the file at path by the answers. No sync: a file cut short by a crash fails its
// checksum and is answered anew.
void writeAnswers(const std::string& path, const fcAnswers& a) {
  const std::string dir = base::filepath::Dir(path);
  if (!base::os::MkdirAllPrivate(dir).Ok()) return;
  base::Result<base::os::File> tmp = base::os::File::CreateTemp(dir, "." + base::filepath::Base(path) + ".tmp-");
  if (!tmp.Ok()) return;
  const std::string name = tmp->Name();
  if (!tmp->Write(a.encode()).Ok() || !tmp->Close().Ok() || !base::os::Rename(name, path).Ok()) {
    (void)base::os::Remove(name);
  }
}

// Runes that belong with the character before them when choosing a font.
bool clingsToPrevious(char32_t r) {
  return base::unicode::IsMark(r) || r == 0x200D || r == 0x200C || (r >= 0xFE00 && r <= 0xFE0F) ||
         (r >= 0xE0100 && r <= 0xE01EF) || (r >= 0x1F3FB && r <= 0x1F3FF);
}

// Whether the rune at i is shown as a colour picture: emoji that are pictures by default, and
// emoji asked to be one by the variation selector after them, unless the text selector follows.
bool wantsEmojiPicture(std::span<const char32_t> runes, size_t i) {
  const char32_t r = runes[i];
  if (r < 0x80 && r != '#' && r != '*' && (r < '0' || r > '9')) return false;
  const char32_t next = i + 1 < runes.size() ? runes[i + 1] : 0;
  if (next == 0xFE0E) return false;
  if (next == 0xFE0F) return u_hasBinaryProperty(static_cast<UChar32>(r), UCHAR_EMOJI);
  return u_hasBinaryProperty(static_cast<UChar32>(r), UCHAR_EMOJI_PRESENTATION);
}

// Whether a word may begin at this rune after a space: not a rune HarfBuzz would put in the
// space's cluster or shape with it (a mark, a joiner, a variation selector, an emoji modifier).
bool startsWord(char32_t r) {
  if (r < 0x80) return r > U' ' && r < 0x7F;
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return false;
  switch (u_charType(static_cast<UChar32>(r))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_OTHER_LETTER:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_OTHER_NUMBER:
    case U_LETTER_NUMBER:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_CONNECTOR_PUNCTUATION:
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_OTHER_SYMBOL:
      return !clingsToPrevious(r) &&
             u_getIntPropertyValue(static_cast<UChar32>(r), UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_OTHER;
    default:
      return false;
  }
}

// Whether a ligature lookup of a GSUB table joins the space only to marks that follow it: in
// each of its subtables, the space is never a later component of a ligature, and the ligatures
// it begins have marks alone for their other components, matched with no glyphs skipped but
// marks. Such a ligature (a space and an Arabic vowel sign as the vowel sign alone) never
// reaches a word, whose first rune is no mark. False for any other lookup, or a table that
// does not read back whole.
bool spaceOnlyBeforeMarks(hb_face_t* face, std::string_view gsub, unsigned lookupIndex, hb_codepoint_t space) {
  auto u16 = [&](size_t at, uint32_t& v) {
    if (at + 2 > gsub.size()) return false;
    v = static_cast<uint32_t>(static_cast<uint8_t>(gsub[at]) << 8 | static_cast<uint8_t>(gsub[at + 1]));
    return true;
  };
  auto u32 = [&](size_t at, uint32_t& v) {
    uint32_t hi = 0, lo = 0;
    if (!u16(at, hi) || !u16(at + 2, lo)) return false;
    v = hi << 16 | lo;
    return true;
  };
  auto isMark = [&](uint32_t g) { return hb_ot_layout_get_glyph_class(face, g) == HB_OT_LAYOUT_GLYPH_CLASS_MARK; };
  // The coverage index of the space in the coverage table at `at`, or -1.
  auto coverageOf = [&](size_t at, int64_t& index) {
    uint32_t format = 0, count = 0;
    if (!u16(at, format) || !u16(at + 2, count)) return false;
    index = -1;
    for (uint32_t i = 0; i < count; ++i) {
      if (format == 1) {
        uint32_t g = 0;
        if (!u16(at + 4 + 2 * size_t{i}, g)) return false;
        if (g == space) index = i;
      } else if (format == 2) {
        uint32_t first = 0, last = 0, start = 0;
        const size_t r = at + 4 + 6 * size_t{i};
        if (!u16(r, first) || !u16(r + 2, last) || !u16(r + 4, start)) return false;
        if (first <= space && space <= last) index = start + (space - first);
      } else {
        return false;
      }
    }
    return true;
  };
  uint32_t lookupList = 0, lookups = 0, lookupAt = 0, flags = 0, type = 0, subtables = 0;
  if (!u16(8, lookupList) || !u16(lookupList, lookups) || lookupIndex >= lookups ||
      !u16(lookupList + 2 + 2 * size_t{lookupIndex}, lookupAt)) {
    return false;
  }
  const size_t lookup = size_t{lookupList} + lookupAt;
  if (!u16(lookup, type) || !u16(lookup + 2, flags) || !u16(lookup + 4, subtables)) return false;
  if (flags & 0x6) return false;  // skips base glyphs or ligatures
  for (uint32_t t = 0; t < subtables; ++t) {
    uint32_t off = 0, kind = type;
    if (!u16(lookup + 6 + 2 * size_t{t}, off)) return false;
    size_t sub = lookup + off;
    if (type == 7) {  // an extension: the subtable is further on
      uint32_t format = 0, far = 0;
      if (!u16(sub, format) || format != 1 || !u16(sub + 2, kind) || !u32(sub + 4, far)) return false;
      sub += far;
    }
    uint32_t format = 0, coverage = 0, sets = 0;
    if (kind != 4 || !u16(sub, format) || format != 1 || !u16(sub + 2, coverage) || !u16(sub + 4, sets)) return false;
    int64_t spaceSet = -1;
    if (!coverageOf(sub + coverage, spaceSet)) return false;
    for (uint32_t k = 0; k < sets; ++k) {
      uint32_t setAt = 0, ligatures = 0;
      if (!u16(sub + 6 + 2 * size_t{k}, setAt) || !u16(sub + setAt, ligatures)) return false;
      const size_t set = sub + setAt;
      for (uint32_t l = 0; l < ligatures; ++l) {
        uint32_t ligAt = 0, components = 0;
        if (!u16(set + 2 + 2 * size_t{l}, ligAt) || !u16(set + ligAt + 2, components)) return false;
        for (uint32_t c = 1; c < components; ++c) {
          uint32_t g = 0;
          if (!u16(set + ligAt + 4 + 2 * size_t{c - 1}, g)) return false;
          if (g == space || (k == spaceSet && !isMark(g))) return false;
        }
      }
    }
  }
  return true;
}

// Whether HarfBuzz may shape a run of this face as its words and spaces shaped apart, joined
// in order: the face has a space glyph that no lookup of its substitution or positioning
// tables reads, matches or makes (but ligatures of a space with the marks after it, which
// stay with the space), so that no lookup reaches across a space, and none of the
// tables HarfBuzz applies besides those (Apple's layout tables, and the old kerning table
// where the positioning table has no kerning of its own). Arabic joining, the one use
// HarfBuzz makes of the text around a run, stops at a space.
bool spaceStandsApart(const ftFace& f) {
  hb_face_t* face = hb_font_get_face(f.hb);
  hb_codepoint_t space = 0;
  if (!hb_font_get_nominal_glyph(f.hb, U' ', &space)) return false;
  auto has = [&](hb_tag_t tag) {
    hb_blob_t* b = hb_face_reference_table(face, tag);
    const bool yes = hb_blob_get_length(b) > 0;
    hb_blob_destroy(b);
    return yes;
  };
  for (hb_tag_t t : {HB_TAG('m', 'o', 'r', 'x'), HB_TAG('m', 'o', 'r', 't'), HB_TAG('k', 'e', 'r', 'x'),
                     HB_TAG('t', 'r', 'a', 'k')}) {
    if (has(t)) return false;
  }
  f.kernTable = has(HB_TAG('k', 'e', 'r', 'n'));
  if (f.kernTable) {
    bool kerns = false;
    std::array<hb_tag_t, 64> tags{};
    for (unsigned start = 0;; start += static_cast<unsigned>(tags.size())) {
      unsigned count = static_cast<unsigned>(tags.size());
      hb_ot_layout_table_get_feature_tags(face, HB_OT_TAG_GPOS, start, &count, tags.data());
      kerns = kerns || std::find(tags.begin(), tags.begin() + count, HB_TAG('k', 'e', 'r', 'n')) != tags.begin() + count;
      if (count < tags.size()) break;
    }
    if (!kerns) return false;
  }
  hb_set_t* glyphs = hb_set_create();
  hb_blob_t* gsub = hb_face_reference_table(face, HB_OT_TAG_GSUB);
  unsigned gsubLength = 0;
  const char* gsubData = hb_blob_get_data(gsub, &gsubLength);
  bool apart = true;
  for (hb_tag_t table : {HB_OT_TAG_GSUB, HB_OT_TAG_GPOS}) {
    const unsigned n = hb_ot_layout_table_get_lookup_count(face, table);
    for (unsigned i = 0; i < n && apart; ++i) {
      hb_set_clear(glyphs);
      hb_ot_layout_lookup_collect_glyphs(face, table, i, glyphs, glyphs, glyphs, glyphs);
      apart = !hb_set_has(glyphs, space) ||
              (table == HB_OT_TAG_GSUB &&
               spaceOnlyBeforeMarks(face, std::string_view(gsubData ? gsubData : "", gsubLength), i, space));
    }
  }
  hb_blob_destroy(gsub);
  hb_set_destroy(glyphs);
  return apart;
}

// Whether a run of the face in this script may be shaped word by word. A face with the old
// kerning table beside a positioning table that kerns is shaped so only in the scripts whose
// shapers always apply the positioning table: HarfBuzz falls back to the old table for a
// script whose shaper keeps the positioning table for fonts made for it.
bool wordsApart(const ftFace& f, hb_script_t script) {
  if (f.wordsApart == 0) f.wordsApart = spaceStandsApart(f) ? 2 : 1;
  if (f.wordsApart != 2) return false;
  if (!f.kernTable) return true;
  switch (script) {
    case HB_SCRIPT_LATIN:
    case HB_SCRIPT_GREEK:
    case HB_SCRIPT_CYRILLIC:
    case HB_SCRIPT_ARMENIAN:
    case HB_SCRIPT_GEORGIAN:
    case HB_SCRIPT_HEBREW:
    case HB_SCRIPT_ARABIC:
    case HB_SCRIPT_COMMON:
    case HB_SCRIPT_INHERITED:
    case HB_SCRIPT_INVALID:
      return true;
    default:
      return false;
  }
}

hb_tag_t tagOf(const feature& f) {
  return HB_TAG(static_cast<uint8_t>(f.tag[0]), static_cast<uint8_t>(f.tag[1]), static_cast<uint8_t>(f.tag[2]),
                static_cast<uint8_t>(f.tag[3]));
}

// The style of a run of runes after the span's fields are applied to the base style.
struct segment {
  int64_t start = 0, end = 0;
  std::string family;
  int weight = 400;
  bool italic = false;
  float size = kDefaultSize;
  float spacing = 0;
  std::vector<hb_feature_t> feats;
  float objW = 0, objH = 0;
  const std::vector<std::shared_ptr<ftFace>>* chain = nullptr;
  // The chain's faces of plain ASCII runes (asciiFaces_).
  std::array<uintptr_t, 128>* ascii = nullptr;
};

// Whether an ASCII rune takes its face from the chain alone, whatever the runes around it,
// as long as no emoji variation selector follows it: it clings to no rune and is no emoji
// picture by default.
const std::array<bool, 128>& plainASCII() {
  static const std::array<bool, 128> plain = [] {
    std::array<bool, 128> out{};
    for (char32_t r = 0; r < 128; ++r) {
      const char32_t alone[] = {r};
      out[r] = !clingsToPrevious(r) && !wantsEmojiPicture(alone, 0);
    }
    return out;
  }();
  return plain;
}

// A glyph as HarfBuzz placed it in a run. The run knows the font and the direction, so a
// long paragraph's runs, kept between layouts, hold less than half of a laid-out glyph per
// character. A cluster fits 32 bits: HarfBuzz takes a paragraph of fewer than 2^31 runes.
struct runGlyph {
  uint32_t ID = 0;
  float X = 0, Y = 0;  // X holds the offset from the pen until the line places the glyph
  float Advance = 0;
  int32_t Cluster = 0;
};

// A run of runes with one segment, bidi level and face, shaped once per paragraph.
struct item {
  int64_t start = 0, end = 0;
  size_t seg = 0;
  uint8_t level = 0;
  ftFace* face = nullptr;
  std::shared_ptr<const Font> font;
  bool object = false;
  std::string lang;
  std::vector<runGlyph> glyphs;
  std::vector<uint8_t> cut;  // per glyph: the text may be cut at its cluster and shaped apart
  // The run's glyphs are held by its paragraph's wordRun as the words they were placed from,
  // glyphs and cut left empty (see paraMemo::words).
  bool inWords = false;
  // The script the run is shaped in, and the runes read from its start to find it: up to the
  // rune that has one, or all of them when none has (-1 while not looked for).
  hb_script_t script = HB_SCRIPT_INVALID;
  int64_t scriptRead = -1;
};

// A run shaped earlier, kept so that the same run (text, font, direction, language and the
// context on both sides) is not shaped again, and so that a left-to-right run that starts with
// the same text (a reply that grows by a word) reshapes only its end. Clusters are relative to
// the run's start.
struct shapedItem {
  size_t hash = 0;  // of everything below but the glyphs
  const ftFace* face = nullptr;
  float size = 0;
  bool rtl = false;
  std::vector<hb_feature_t> feats;
  std::string lang;
  std::u32string before, after;  // the runes HarfBuzz saw as context around the run
  std::u32string text;
  std::vector<runGlyph> glyphs;  // as HarfBuzz gave them, before letter spacing
  std::vector<uint8_t> cut;   // per glyph: the text may be cut at its cluster and shaped apart
  uint64_t used = 0;
};

// A glyph of a word shaped alone, as HarfBuzz gives it at the face's own units (the size only
// scales them), its cluster relative to the word's start.
struct wordGlyph {
  uint32_t ID = 0;
  int32_t X = 0, Y = 0, Advance = 0;
  uint32_t Cluster = 0;
  bool cut = false;  // the text may be cut before its cluster
};

// Hashes and compares a word held or looked at in place, so that a look-up copies nothing:
// FNV-1a over the runes, which for a word of a few runes costs less than hashing its bytes.
struct runesHash {
  using is_transparent = void;
  size_t operator()(std::u32string_view v) const {
    uint64_t h = 0xcbf29ce484222325ull ^ v.size();
    for (char32_t r : v) h = (h ^ r) * 0x100000001b3ull;
    return static_cast<size_t>(h ^ (h >> 32));
  }
};
struct runesEqual {
  using is_transparent = void;
  bool operator()(std::u32string_view a, std::u32string_view b) const {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }
};

// The words shaped alone with one face, script, direction, language and feature list, by
// their text. Each word's glyphs are a range of the pool.
struct wordTable {
  const ftFace* face = nullptr;
  hb_script_t script = HB_SCRIPT_INVALID;
  bool rtl = false;
  std::string lang;
  std::vector<hb_feature_t> feats;
  std::unordered_map<std::u32string, std::pair<uint32_t, uint32_t>, runesHash, runesEqual>
      words;  // (first glyph, count)
  std::vector<wordGlyph> pool;
  // The pool's glyphs as a run holds them at one scale each (clusters still relative to the
  // word's start), and per glyph whether the text may be cut before it, made as the pool
  // grows: a long paragraph places the same few words a hundred thousand times.
  struct scaled {
    float k = 0;
    std::vector<runGlyph> glyphs;
  };
  std::vector<scaled> sizes;
  std::vector<uint8_t> cuts;
  // The words of one ASCII rune (a space between words, most often) as words holds them, so
  // that the commonest look-up is no look-up: count 0 while not known.
  std::array<std::pair<uint32_t, uint32_t>, 128> ascii{};
};

// A run at least this long with at least this many words and spaces is shaped word by word.
constexpr size_t kWordRunRunes = 32;
constexpr size_t kWordRunPieces = 4;
// The words kept over all tables, and their glyphs: past either, every table is emptied.
constexpr size_t kWordsKept = 1 << 14;
constexpr size_t kWordGlyphsKept = 1 << 17;
// A word longer than this is shaped but not kept.
constexpr size_t kWordRunesKept = 64;
// The scales at which a table keeps its words' glyphs placed.
constexpr size_t kWordSizesKept = 4;

// The width of a tab, in spaces of its font.
constexpr int32_t kTabSpaces = 4;

// Runs shorter than this are only reused whole: looking for a shared start would cost more
// than it saves.
constexpr size_t kReuseRunes = 64;
// A reused start ends at least this many runes before the text that changed, beyond the reach
// of the lookups of the fonts we shape with, so that no glyph kept would have been chosen
// differently with the new ending.
constexpr int64_t kReuseMargin = 16;
// A streamed paragraph is one long run and a run for each recent word its spans set apart.
constexpr size_t kShapedItems = 64;
// The runes on each side of a run that HarfBuzz keeps as its context.
constexpr size_t kContextRunes = 5;
// A run or paragraph longer than this is long: HarfBuzz's buffer and the per-rune tables are
// not kept at its size, and a long run of a paragraph kept as a memo is not kept again among
// the shaped runs (the memo lends its glyphs to the same paragraph at another width).
constexpr size_t kLongRunes = 1 << 14;

// The glyphs of a long left-to-right paragraph as the words they were placed from: each word
// that the paragraph holds once (its glyphs with clusters from its start, and per rune the float
// sum of the advances of its glyphs there and whether a glyph starts there), and the paragraph
// as a row of pieces, each a word where it stands. A run shaped word by word thus costs a piece
// per word rather than a glyph per character, the sums of the advances are taken where lines may
// break, and a line's glyphs are placed from the words when it is read. It never changes once
// made, and is shared by the lines and the memo.
struct wordRun {
  struct word {
    uint32_t glyph = 0, count = 0;  // in glyphs and cuts
    uint32_t rune = 0, runes = 0;   // in advances and starts
  };
  struct piece {
    int64_t start = 0;  // the piece ends where the next begins, the last at the paragraph's end
    uint32_t word = 0;
  };
  std::vector<runGlyph> glyphs;
  std::vector<uint8_t> cuts;
  std::vector<float> advances;
  std::vector<uint8_t> starts;
  std::vector<word> words;
  std::vector<piece> pieces;
  std::vector<double> base;  // per piece: the sum of the advances of the runes before it

  // Adds a word of these glyphs (clusters from its start) over `runes` runes.
  uint32_t add(const runGlyph* g, const uint8_t* cut, size_t count, int64_t runes) {
    word w;
    w.glyph = static_cast<uint32_t>(glyphs.size());
    w.count = static_cast<uint32_t>(count);
    w.rune = static_cast<uint32_t>(advances.size());
    w.runes = static_cast<uint32_t>(runes);
    glyphs.insert(glyphs.end(), g, g + count);
    cuts.insert(cuts.end(), cut, cut + count);
    advances.resize(advances.size() + static_cast<size_t>(runes), 0.0f);
    starts.resize(starts.size() + static_cast<size_t>(runes), 0);
    for (size_t k = 0; k < count; ++k) {
      const auto c = static_cast<size_t>(g[k].Cluster);
      advances[w.rune + c] += g[k].Advance;
      starts[w.rune + c] = 1;
    }
    words.push_back(w);
    return static_cast<uint32_t>(words.size() - 1);
  }
  // Fills base, the paragraph's runes adding up in order as its table of sums would, and in the
  // same walk sets outA[k] (outB[k]) to the sum of the advances of the runes before atA(k)
  // (atB(k)), for k in [0, count): positions that never go back.
  template <typename A, typename B>
  void sum(size_t count, A&& atA, double* outA, B&& atB, double* outB) {
    base.resize(pieces.size());
    double s = 0;
    size_t ka = 0, kb = 0;
    for (size_t p = 0; p < pieces.size(); ++p) {
      base[p] = s;
      const word& w = words[pieces[p].word];
      const float* a = advances.data() + w.rune;
      const int64_t start = pieces[p].start, end = start + w.runes;
      auto partial = [&](int64_t i) {
        double t = s;
        for (int64_t r = start; r < i; ++r) t += a[r - start];
        return t;
      };
      for (; ka < count && atA(ka) < end; ++ka) outA[ka] = partial(atA(ka));
      for (; kb < count && atB(kb) < end; ++kb) outB[kb] = partial(atB(kb));
      for (uint32_t r = 0; r < w.runes; ++r) s += a[r];
    }
    for (; ka < count; ++ka) outA[ka] = s;
    for (; kb < count; ++kb) outB[kb] = s;
  }
  // The piece that holds rune i (the last for the paragraph's end).
  size_t pieceAt(int64_t i) const {
    auto it = std::upper_bound(pieces.begin(), pieces.end(), i, [](int64_t v, const piece& p) { return v < p.start; });
    return it == pieces.begin() ? 0 : static_cast<size_t>(it - pieces.begin() - 1);
  }
  // Calls f(glyph, cluster in the paragraph) for the glyphs of clusters in [a, b), in order.
  template <typename F>
  void each(int64_t a, int64_t b, F&& f) const {
    for (size_t p = pieceAt(a); p < pieces.size() && pieces[p].start < b; ++p) {
      const word& w = words[pieces[p].word];
      const runGlyph* g = glyphs.data() + w.glyph;
      for (uint32_t k = 0; k < w.count; ++k) {
        const int64_t c = pieces[p].start + g[k].Cluster;
        if (c < a) continue;
        if (c >= b) return;
        f(g[k], c);
      }
    }
  }
};

// Reads the sums of the advances before runes of a wordRun, going forward from where it last
// read (or from the piece of the rune when asked for one before it).
class sumCursor {
 public:
  explicit sumCursor(const wordRun& w) : w_(w) {}
  // The sum of the advances of the runes before i.
  double at(int64_t i) {
    if (i < start_ || p_ >= w_.pieces.size()) {
      p_ = w_.pieceAt(i);
      start_ = w_.pieces.empty() ? 0 : w_.pieces[p_].start;
      sum_ = w_.base.empty() ? 0 : w_.base[p_];
    }
    while (p_ + 1 < w_.pieces.size() && w_.pieces[p_ + 1].start <= i) {
      ++p_;
      start_ = w_.pieces[p_].start;
      sum_ = w_.base[p_];
    }
    const wordRun::word& wd = w_.words[w_.pieces[p_].word];
    const float* a = w_.advances.data() + wd.rune;
    for (; start_ < i; ++start_) sum_ += a[start_ - w_.pieces[p_].start];
    return sum_;
  }
  // Whether a glyph's cluster starts at rune i (read after at(i)).
  bool clusterStart(int64_t i) const {
    const wordRun::word& wd = w_.words[w_.pieces[p_].word];
    return w_.starts[wd.rune + static_cast<size_t>(i - w_.pieces[p_].start)] != 0;
  }

 private:
  const wordRun& w_;
  size_t p_ = SIZE_MAX;
  int64_t start_ = 0;
  double sum_ = 0;
};

// A paragraph broken into lines, kept so that the same paragraph grown at its end is broken
// again only from the first line the new text can change. Only paragraphs without
// right-to-left text are kept: there every rune's level is 0 whatever follows it.
struct paraMemo {
  std::u32string runes;
  Style style;
  std::vector<Span> spans;  // clipped to the runes
  float width = 0;
  bool keepWords = false;
  std::vector<item> items;
  std::vector<uint8_t> clusterStart;
  std::vector<double> prefix;  // sums of the advances of the runes before
  std::vector<std::pair<int64_t, bool>> breaks;   // (position, mandatory)
  std::vector<std::pair<int64_t, int64_t>> ranges;  // the lines
  // Per line: the furthest position its choice of end looked at (the break that stopped the
  // search). A line whose stop lies before every change is chosen the same way again.
  std::vector<int64_t> stops;
  // The runes as UTF-16 and, per unit, its rune (plus the rune count; empty while every rune
  // is one unit), which a grown paragraph extends by its new runes alone.
  std::vector<char16_t> units;
  std::vector<int64_t> unitIndex;
  // A long paragraph laid out from its words keeps them here in place of the glyphs of its runs
  // held that way (item::inWords), the cluster starts and the sums; they are made from the
  // words when the memo is lent (see unfold).
  std::shared_ptr<const wordRun> words;
  uint64_t used = 0;
  uint64_t shaping = 0;  // the name of the call that laid it (engine::setShaping)
};

// Gives the memo back the glyphs of its runs, its cluster starts and its sums from its words,
// as a paragraph laid out without them would hold them.
void unfold(paraMemo& m) {
  if (!m.words) return;
  const wordRun& w = *m.words;
  for (item& it : m.items) {
    if (!it.inWords) continue;
    it.glyphs.clear();
    it.cut.clear();
    for (size_t p = w.pieceAt(it.start); p < w.pieces.size() && w.pieces[p].start < it.end; ++p) {
      const wordRun::word& wd = w.words[w.pieces[p].word];
      for (uint32_t k = 0; k < wd.count; ++k) {
        runGlyph g = w.glyphs[wd.glyph + k];
        g.Cluster += static_cast<int32_t>(w.pieces[p].start);
        it.glyphs.push_back(g);
        it.cut.push_back(w.cuts[wd.glyph + k]);
      }
    }
    it.inWords = false;
  }
  const size_t n = m.runes.size();
  std::vector<float> adv(n, 0.0f);
  m.clusterStart.assign(n + 1, 0);
  m.clusterStart[n] = 1;
  for (const item& it : m.items) {
    for (const runGlyph& g : it.glyphs) {
      m.clusterStart[static_cast<size_t>(g.Cluster)] = 1;
      adv[static_cast<size_t>(g.Cluster)] += g.Advance;
    }
  }
  m.prefix.assign(n + 1, 0.0);
  double sum = 0;
  for (size_t i = 0; i < n; ++i) m.prefix[i + 1] = sum += adv[i];
  m.words.reset();
}

// A grown paragraph takes over the break opportunities of its memo up to one that stands at
// least this many runes before the old end, right after a space or between two printable
// ASCII characters (a text without spaces breaks after its hyphens and slashes), and asks for
// the rest from there on: what decides a break (pairs of classes, runs of spaces, a
// dictionary's run of letters, a run of regional indicators) ends at a space and at such a
// pair, and nothing this far after it reaches back.
constexpr int64_t kBreakMargin = 32;

bool printableASCII(char32_t r) { return r > U' ' && r < 0x7F; }

// Paragraphs shorter than this are shaped whole: they are quick, and keeping them would push
// out the long paragraph that streams.
constexpr size_t kMemoRunes = 64;
constexpr size_t kMemos = 4;

// The spans over runes [0, n): empty ones dropped, the last cut at n.
std::vector<Span> clipSpans(std::span<const Span> spans, int64_t n) {
  std::vector<Span> out;
  int64_t prev = 0;
  for (const Span& sp : spans) {
    if (prev >= n) break;
    const int64_t end = std::min<int64_t>(std::max(sp.End, prev), n);
    if (end <= prev) continue;
    out.push_back(sp);
    out.back().End = end;
    prev = end;
  }
  return out;
}

// Whether no rune can take a level other than 0 in a left-to-right paragraph: no
// right-to-left letter, Arabic digit or explicit embedding, override or isolate.
bool leftToRightOnly(std::span<const char32_t> runes) {
  // A block of runes all below the first right-to-left block is told at once, by a test the
  // compiler makes several runes at a time.
  constexpr size_t kBlock = 64;
  size_t at = 0;
  for (; at + kBlock <= runes.size(); at += kBlock) {
    char32_t most = 0;
    for (size_t i = at; i < at + kBlock; ++i) most = std::max(most, runes[i]);
    if (most >= 0x590) break;
  }
  for (char32_t r : runes.subspan(at)) {
    if (r < 0x590) continue;
    if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) continue;  // read as U+FFFD, a neutral
    switch (u_charDirection(static_cast<UChar32>(r))) {
      case U_RIGHT_TO_LEFT:
      case U_RIGHT_TO_LEFT_ARABIC:
      case U_ARABIC_NUMBER:
      case U_LEFT_TO_RIGHT_EMBEDDING:
      case U_LEFT_TO_RIGHT_OVERRIDE:
      case U_RIGHT_TO_LEFT_EMBEDDING:
      case U_RIGHT_TO_LEFT_OVERRIDE:
      case U_POP_DIRECTIONAL_FORMAT:
      case U_LEFT_TO_RIGHT_ISOLATE:
      case U_RIGHT_TO_LEFT_ISOLATE:
      case U_FIRST_STRONG_ISOLATE:
      case U_POP_DIRECTIONAL_ISOLATE:
        return false;
      default:
        break;
    }
  }
  return true;
}

struct bidiCloser {
  void operator()(UBiDi* b) const { ubidi_close(b); }
};

// Places the glyphs [first, last) of a piece of a line in a run, from pen position x on: each
// glyph at the pen plus its offset, the pen moved on by its advance. Returns the pen after it.
float placeRun(const std::shared_ptr<const Font>& font, int64_t start, int64_t end, bool rtl, const runGlyph* first,
               const runGlyph* last, float x, shapedRun& run) {
  run.font = font;
  run.start = start;
  run.end = end;
  run.glyphs.reserve(static_cast<size_t>(last - first));
  for (const runGlyph* g = first; g != last; ++g) {
    Glyph& placed = run.glyphs.emplace_back();
    placed.Font = font.get();
    placed.ID = g->ID;
    placed.X = x + g->X;
    placed.Y = g->Y;
    placed.Advance = g->Advance;
    placed.RTL = rtl;
    placed.Cluster = g->Cluster;
    x += g->Advance;
  }
  return x;
}

// The lines of one shaping whose glyphs are made when asked for: their pieces in visual order,
// with a copy of their glyphs as HarfBuzz placed them (half a laid-out glyph each), so that
// nothing of the engine is read after it is made.
class ftLater final : public laterGlyphs {
 public:
  // Appends a piece of the current line.
  void add(const std::shared_ptr<const Font>& font, int64_t start, int64_t end, bool rtl, const runGlyph* first,
           const runGlyph* last) {
    piece& p = pieces_.emplace_back();
    p.font = font;
    p.start = start;
    p.end = end;
    p.rtl = rtl;
    p.first = static_cast<uint32_t>(glyphs_.size());
    glyphs_.insert(glyphs_.end(), first, last);
    p.last = static_cast<uint32_t>(glyphs_.size());
  }
  // Appends a piece of the current line whose glyphs are placed from the paragraph's words
  // when the line is read.
  void addWords(const std::shared_ptr<const Font>& font, int64_t start, int64_t end) {
    piece& p = pieces_.emplace_back();
    p.font = font;
    p.start = start;
    p.end = end;
    p.words = true;
  }
  void setWords(std::shared_ptr<const wordRun> words) { words_ = std::move(words); }
  // sums over the glyphs of words_ with clusters in [a, b), from pen position x on: the words
  // wholly counted (or wholly not) are read without a look at each glyph's cluster.
  void wordSums(int64_t a, int64_t b, int64_t from, int64_t to, float& pen, lineSums& s) const {
    const wordRun& w = *words_;
    // Kept in locals, which the glyphs' floats cannot alias.
    float x = pen, minX = s.minX, advance = s.advance;
    bool any = s.any;
    const int64_t counted = std::min(b, from);  // a word ending by here is counted whole
    for (size_t p = w.pieceAt(a); p < w.pieces.size() && w.pieces[p].start < b; ++p) {
      const wordRun::word& wd = w.words[w.pieces[p].word];
      const runGlyph* g = w.glyphs.data() + wd.glyph;
      const runGlyph* const last = g + wd.count;
      const int64_t start = w.pieces[p].start, end = start + wd.runes;
      if (start >= a && end <= counted) {
        any = any || g != last;
        for (; g != last; ++g) {
          minX = std::min(minX, x + g->X);
          advance += g->Advance;
          x += g->Advance;
        }
        continue;
      }
      bool past = false;
      for (; g != last; ++g) {
        const int64_t c = start + g->Cluster;
        if (c < a) continue;
        if (c >= b) {
          past = true;
          break;
        }
        if (c < from || c >= to) {
          minX = std::min(minX, x + g->X);
          advance += g->Advance;
          any = true;
        }
        x += g->Advance;
      }
      if (past) break;
    }
    pen = x;
    s.minX = minX;
    s.advance = advance;
    s.any = any;
  }

  // Ends the current line; the pieces added since the last call are its own.
  void endLine() {
    if (lines_.empty()) lines_.push_back(0);
    lines_.push_back(static_cast<uint32_t>(pieces_.size()));
  }
  void reserve(size_t glyphs) { glyphs_.reserve(glyphs); }

  std::vector<shapedRun> runs(size_t line) const override {
    std::vector<shapedRun> out;
    out.reserve(lines_[line + 1] - lines_[line]);
    float x = 0;
    for (uint32_t k = lines_[line]; k < lines_[line + 1]; ++k) {
      const piece& p = pieces_[k];
      if (p.words) {
        shapedRun& run = out.emplace_back();
        run.font = p.font;
        run.start = p.start;
        run.end = p.end;
        words_->each(p.start, p.end, [&](const runGlyph& g, int64_t c) {
          Glyph& placed = run.glyphs.emplace_back();
          placed.Font = p.font.get();
          placed.ID = g.ID;
          placed.X = x + g.X;
          placed.Y = g.Y;
          placed.Advance = g.Advance;
          placed.RTL = false;
          placed.Cluster = static_cast<int32_t>(c);
          x += g.Advance;
        });
        continue;
      }
      x = placeRun(p.font, p.start, p.end, p.rtl, glyphs_.data() + p.first, glyphs_.data() + p.last, x,
                   out.emplace_back());
    }
    return out;
  }
  lineSums sums(size_t line, int64_t from, int64_t to) const override {
    lineSums s;
    s.minX = std::numeric_limits<float>::max();
    float x = 0;
    for (uint32_t k = lines_[line]; k < lines_[line + 1]; ++k) {
      const piece& p = pieces_[k];
      if (p.words) {
        wordSums(p.start, p.end, from, to, x, s);
        continue;
      }
      for (uint32_t i = p.first; i < p.last; ++i) {
        const runGlyph& g = glyphs_[i];
        if (g.Cluster < from || g.Cluster >= to) {
          s.minX = std::min(s.minX, x + g.X);
          s.advance += g.Advance;
          s.any = true;
        }
        x += g.Advance;
      }
    }
    return s;
  }

 private:
  struct piece {
    std::shared_ptr<const Font> font;
    int64_t start = 0, end = 0;
    uint32_t first = 0, last = 0;  // glyphs_
    bool rtl = false;
    bool words = false;  // placed from words_ instead
  };
  std::vector<runGlyph> glyphs_;
  std::shared_ptr<const wordRun> words_;
  std::vector<piece> pieces_;
  std::vector<uint32_t> lines_;  // per line its first piece, and the end of the last
};

class ftEngine final : public engine, public fontForgetter {
 public:
  // cfg may be null when the answers kept at answersPath hold: fontconfig is loaded at the
  // first question they do not answer.
  ftEngine(std::shared_ptr<FT_LibraryRec_> lib, FcConfig* cfg, const ftSettings& s, fcAnswers answers,
           std::string answersPath)
      : lib_(std::move(lib)),
        cfg_(cfg),
        settings_(s),
        buf_(hb_buffer_create()),
        answers_(std::move(answers)),
        answersPath_(std::move(answersPath)) {}
  ~ftEngine() override {
    hb_buffer_destroy(buf_);
    if (cfg_) FcConfigDestroy(cfg_);
  }

  bool configLoaded() const { return cfg_ != nullptr; }
  void frameDone() override {
    if (!answers_.dirty || answersPath_.empty()) return;
    writeAnswers(answersPath_, answers_);
    answers_.dirty = false;
  }

  float baseline(float y) override { return roundHalfAway(y); }
  std::vector<Stroke> decorate(const decoRange& d) override { return fontDecorations(d); }
  bool join() override { return false; }
  void resetScratch() override { scratch_.resetScratch(); }
  std::pair<int, bool> positions(const Font&, float, bool subpixel) override {
    if (settings_.aliased) return {1, true};
    if (subpixel && settings_.clearType) return {6, true};
    return {4, true};
  }
  std::pair<scene::TextParams, bool> textParams() override {
    if (settings_.aliased) return {scene::TextParams{}, false};
    scene::TextParams p;
    p.GammaRatios = scene::GammaRatios(settings_.gamma);
    p.Contrast = settings_.contrast;
    p.SubpixelContrast = settings_.subpixelContrast;
    return {p, settings_.clearType};
  }
  int fontCount() override { return static_cast<int>(fonts_.size()); }
  void forgetFonts() override {
    fonts_.clear();
    shaped_.clear();  // their glyphs point at the fonts
    words_.clear();
    wordsKept_ = wordGlyphsKept_ = 0;
    memos_.clear();
  }

  std::shared_ptr<const Font> font(const Style& s) override {
    std::shared_ptr<ftFace> face = faceFor(family(s.Family), weight(s.Weight), s.Italic);
    if (!face) return nullptr;
    return fontOf(face, FontSize(s.Size));
  }

  std::vector<shapedLine> shape(std::span<const char32_t> runes, const Style& style, std::span<const Span> spans,
                                float width, bool rtl, bool keepWords) override {
    size_t kept = 0;
    return lay(runes, style, spans, width, rtl, keepWords, sameParagraph(runes, style, spans, rtl), runes.size(), false,
               &kept);
  }
  std::vector<shapedLine> shapeGrown(std::span<const char32_t> runes, const Style& style, std::span<const Span> spans,
                                     float width, bool rtl, bool keepWords, std::span<const char32_t> prior,
                                     size_t priorLines, size_t same, uint64_t priorShaping, size_t* kept) override;
  bitmap glyph(const Font& f, uint32_t id, float scale, float phase, Shade shade, bool subpixel) override;

 private:
  bool hasSystem(const std::string& name);
  std::string family(std::string_view list);
  std::shared_ptr<ftFace> faceFor(const std::string& family, int weight, bool italic);
  std::shared_ptr<ftFace> faceFile(const std::string& path, int index);
  std::shared_ptr<const Font> fontOf(const std::shared_ptr<ftFace>& face, float size);
  const std::vector<std::shared_ptr<ftFace>>& chainFor(const std::string& list, int weight, bool italic);
  ftFace* systemFallback(char32_t r, const std::string& primary, int weight, bool italic, const std::string& lang);
  std::shared_ptr<ftFace> sortedFace(FcPattern* pat, char32_t r, bool colourOnly, const std::string& key);
  // fontconfig's configuration, loaded at the first call; null when it fails to load.
  FcConfig* config();
  // A face as an answer keeps it, and back.
  std::string faceAnswer(const std::shared_ptr<ftFace>& face, const std::string& path, int index);
  std::shared_ptr<ftFace> answeredFace(const std::string& answer);
  ftFace* colourFace(char32_t r, const std::vector<std::shared_ptr<ftFace>>& chain);
  LineBreaker* lineBreaker(const std::string& lang);
  // Shapes and breaks a paragraph; with a prior memo whose first `shared` runes (and the spans
  // over them) are those of this one, returns only the lines after the *kept leading ones of
  // that memo that stand as they were. The memo's runes after those may differ from these.
  // With keepLines, the lines of the memo stand where the text did not change; without, the
  // memo lends only its shaping and every line is made again (another width or word rule).
  std::vector<shapedLine> lay(std::span<const char32_t> runes, const Style& style, std::span<const Span> spans,
                              float width, bool rtl, bool keepWords, paraMemo* prior, size_t shared, bool keepLines,
                              size_t* kept);
  // The memo of a left-to-right paragraph with these runes, style and spans, whatever its
  // width; null when none is kept.
  paraMemo* sameParagraph(std::span<const char32_t> runes, const Style& style, std::span<const Span> spans, bool rtl) {
    if (rtl || runes.size() < kMemoRunes) return nullptr;
    const std::u32string_view text(runes.data(), runes.size());
    for (paraMemo& m : memos_) {
      if (m.runes == text && m.style == style && m.spans == clipSpans(spans, static_cast<int64_t>(runes.size()))) return &m;
    }
    return nullptr;
  }
  // Shapes the item's runes of runes into it.glyphs (clusters paragraph-relative), reusing
  // the start of `was`, the same run before the paragraph grew or had its end changed (its
  // glyphs of clusters from wasUpTo on are not taken), or else of an earlier run with the same
  // beginning. Returns how many leading glyphs were taken from `was` as they were.
  // A long run is kept among the shaped runs only with keepLong.
  // A long run not kept, shaped word by word, goes into `words` as pieces when it is given
  // (it.inWords), its glyphs left empty.
  size_t shapeItem(std::span<const char32_t> runes, item& it, const segment& s, const std::string& lang, item* was,
                   int64_t wasUpTo, bool keepLong, wordRun* words = nullptr);
  // Appends the glyphs of the item's runes shaped word by word, clusters relative to rune
  // `origin` (the item's start, or 0 for clusters in the paragraph): each word and each run of spaces shaped apart (the words between others taken from
  // the kept ones), in the order HarfBuzz gives the whole run. False, with nothing appended,
  // when the face or the run does not allow it.
  // With `into`, the run's words are added to it as pieces instead (clusters in the paragraph).
  bool shapeWords(std::span<const char32_t> runes, const item& it, const segment& s, hb_script_t script,
                  const std::string& lang, int64_t origin, std::vector<runGlyph>& glyphs, std::vector<uint8_t>& cut,
                  wordRun* into = nullptr);
  // The kept words of this face, script, direction, language and features.
  wordTable& wordsOf(const item& it, const segment& s, hb_script_t script, const std::string& lang);
  // Shapes runes [a, b) of the item into buf_ and returns the glyph count.
  unsigned shapeRange(std::span<const char32_t> runes, int64_t a, int64_t b, const item& it, const segment& s,
                      hb_script_t script, const std::string& lang);

  std::shared_ptr<FT_LibraryRec_> lib_;
  FcConfig* cfg_;
  ftSettings settings_;
  hb_buffer_t* buf_;
  size_t bufRunes_ = 0;  // the longest text buf_ has held since it was made
  fcAnswers answers_;
  std::string answersPath_;
  bool configFailed_ = false;
  shapeScratch scratch_;

  std::unordered_map<std::string, bool> exists_;
  std::map<std::tuple<std::string, int, bool>, std::shared_ptr<ftFace>> faces_;
  std::map<std::pair<std::string, int>, std::shared_ptr<ftFace>> files_;
  std::map<std::pair<const ftFace*, float>, std::shared_ptr<const Font>> fonts_;
  std::map<std::tuple<std::string, int, bool>, std::vector<std::shared_ptr<ftFace>>> chains_;
  // Per chain (which lives as long as the engine), per ASCII rune that neither clings to the
  // rune before it nor asks for an emoji picture on its own: the first face of the chain that
  // has it, found at its first use (0 not looked up yet, 1 none, the face otherwise). A
  // paragraph of plain text asks for the same few runes a million times.
  std::map<const std::vector<std::shared_ptr<ftFace>>*, std::array<uintptr_t, 128>> asciiFaces_;
  std::map<std::tuple<char32_t, int, bool, std::string>, std::shared_ptr<ftFace>> fallbacks_;
  std::map<std::pair<int, bool>, std::vector<std::shared_ptr<ftFace>>> recentFallbacks_;
  std::map<char32_t, std::shared_ptr<ftFace>> colourFaces_;
  std::vector<std::shared_ptr<ftFace>> colourRecent_;
  std::map<std::string, std::unique_ptr<LineBreaker>> breakers_;
  std::vector<char16_t> units_;
  std::vector<int64_t> unitIndex_;
  std::vector<uint32_t> segOf_;
  // Per rune its face; left unset where no rune is looked at, so never cleared.
  std::unique_ptr<ftFace*[]> faceOf_;
  size_t faceRunes_ = 0;
  std::vector<shapedItem> shaped_;
  uint64_t shapedClock_ = 0;
  std::vector<paraMemo> memos_;
  std::vector<wordTable> words_;
  size_t wordsKept_ = 0, wordGlyphsKept_ = 0;
  std::vector<int64_t> wordBounds_;
  bool shortcuts_ = true;
  size_t wordsReused_ = 0;

 public:
  // Whether the engine takes its shortcuts (long runs shaped word by word, the faces of plain
  // ASCII runes looked up once, the breaks of ASCII text found without ICU), which tests turn
  // off to compare with the plain computation.
  void setShortcuts(bool on) { shortcuts_ = on; }
  size_t wordsReused() const { return wordsReused_; }
};

// ---- families ----

bool ftEngine::hasSystem(const std::string& name) {
  std::string key = base::unicode::ToLower(name);
  if (auto it = exists_.find(key); it != exists_.end()) return it->second;
  const std::string answerKey = "installed\n" + key;
  if (const std::string* a = answers_.find(answerKey)) return exists_[key] = *a == "1";
  FcConfig* cfg = config();
  if (!cfg) return exists_[key] = false;
  FcPattern* pat = FcPatternCreate();
  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* set = FcFontList(cfg, pat, os);
  bool found = set && set->nfont > 0;
  if (set) FcFontSetDestroy(set);
  FcObjectSetDestroy(os);
  FcPatternDestroy(pat);
  answers_.add(answerKey, found ? "1" : "0");
  exists_[key] = found;
  return found;
}

std::string ftEngine::family(std::string_view list) {
  return resolveFamily(list, [this](const std::string& name) { return hasSystem(name); });
}

std::shared_ptr<ftFace> ftEngine::faceFile(const std::string& path, int index) {
  auto key = std::make_pair(path, index);
  if (auto it = files_.find(key); it != files_.end()) return it->second;
  std::shared_ptr<ftFace> face;
  FT_Face ft = nullptr;
  if (FT_New_Face(lib_.get(), path.c_str(), index, &ft) == 0) {
    face = std::make_shared<ftFace>();
    face->lib = lib_;
    face->ft = ft;
    face->path = path;
    face->upem = ft->units_per_EM > 0 ? ft->units_per_EM : 1000;
    face->family = ft->family_name ? ft->family_name : "";
    face->color = FT_HAS_COLOR(ft);
    hb_face_t* hf = hb_ft_face_create_referenced(ft);
    face->hb = hb_font_create(hf);
    hb_face_destroy(hf);
    hb_font_set_scale(face->hb, face->upem, face->upem);
  }
  files_[key] = face;
  return face;
}

std::shared_ptr<ftFace> ftEngine::faceFor(const std::string& fam, int w, bool italic) {
  auto key = std::make_tuple(base::unicode::ToLower(fam), w, italic);
  if (auto it = faces_.find(key); it != faces_.end()) return it->second;
  const std::string answerKey =
      "face\n" + std::get<0>(key) + "\n" + std::to_string(w) + "\n" + (italic ? "italic" : "upright");
  if (const std::string* a = answers_.find(answerKey)) return faces_[key] = answeredFace(*a);
  FcConfig* cfg = config();
  if (!cfg) return faces_[key] = nullptr;
  std::shared_ptr<ftFace> face;
  std::string answer;
  FcPattern* pat = FcPatternCreate();
  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(fam.c_str()));
  FcPatternAddInteger(pat, FC_WEIGHT, FcWeightFromOpenType(w));
  FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddInteger(pat, FC_WIDTH, FC_WIDTH_NORMAL);
  FcConfigSubstitute(cfg, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult res;
  FcPattern* match = FcFontMatch(cfg, pat, &res);
  if (match) {
    FcChar8* file = nullptr;
    FcChar8* got = nullptr;
    int index = 0;
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    // fontconfig answers with a substitute when the family is missing: only a face of the
    // asked family counts.
    bool same = false;
    for (int k = 0; FcPatternGetString(match, FC_FAMILY, k, &got) == FcResultMatch; ++k) {
      same = same || base::unicode::EqualFold(reinterpret_cast<const char*>(got), fam);
    }
    if (same && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
      face = faceFile(reinterpret_cast<const char*>(file), index);
      answer = faceAnswer(face, reinterpret_cast<const char*>(file), index);
    }
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pat);
  answers_.add(answerKey, std::move(answer));
  faces_[key] = face;
  return face;
}

std::shared_ptr<const Font> ftEngine::fontOf(const std::shared_ptr<ftFace>& face, float size) {
  auto key = std::make_pair(static_cast<const ftFace*>(face.get()), size);
  if (auto it = fonts_.find(key); it != fonts_.end()) return it->second;
  FT_Face ft = face->ft;
  float k = size / static_cast<float>(face->upem);
  auto f = std::make_shared<Font>();
  f->Size = size;
  f->Ascent = static_cast<float>(ft->ascender) * k;
  f->Descent = static_cast<float>(-ft->descender) * k;
  f->LineGap = static_cast<float>(ft->height - (ft->ascender - ft->descender)) * k;
  f->native = face;
  f->thin = std::any_of(std::begin(kThinFamilies), std::end(kThinFamilies),
                        [&](const char* n) { return face->family == n; });
  float uThick = static_cast<float>(ft->underline_thickness);
  if (uThick <= 0) uThick = static_cast<float>(face->upem) / 14;
  // FreeType reports the centre of the underline; the contract wants its top edge.
  f->underlineTop = (static_cast<float>(ft->underline_position) + uThick / 2) * k;
  f->underlineThick = uThick * k;
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
  if (os2 && os2->version != 0xFFFF && os2->yStrikeoutSize > 0) {
    f->strikeTop = static_cast<float>(os2->yStrikeoutPosition) * k;
    f->strikeThick = static_cast<float>(os2->yStrikeoutSize) * k;
  } else {
    f->strikeThick = uThick * k;
    f->strikeTop = f->Ascent * 0.3f + f->strikeThick / 2;
  }
  fonts_[key] = f;
  return f;
}

// The faces of a family list: the resolved family first, then every further named family
// that is installed, in list order. Generic names only matter while no family is chosen.
const std::vector<std::shared_ptr<ftFace>>& ftEngine::chainFor(const std::string& list, int w, bool italic) {
  auto key = std::make_tuple(list, w, italic);
  if (auto it = chains_.find(key); it != chains_.end()) return it->second;
  std::vector<std::shared_ptr<ftFace>> chain;
  if (std::shared_ptr<ftFace> primary = faceFor(family(list), w, italic)) chain.push_back(primary);
  bool open = true;
  for (const std::string& name : familyList(list)) {
    std::string g = generic(name);
    if (!g.empty()) {
      if (open) {
        open = !std::any_of(genericCandidates(g).begin(), genericCandidates(g).end(),
                            [&](const std::string& c) { return hasSystem(c); });
      }
      continue;
    }
    if (!hasSystem(name)) continue;
    if (open) {
      open = false;
      continue;
    }
    std::shared_ptr<ftFace> f = faceFor(name, w, italic);
    if (f && std::find(chain.begin(), chain.end(), f) == chain.end()) chain.push_back(f);
  }
  return chains_[key] = std::move(chain);
}

// The first face with r, colour ones only if asked, of fontconfig's list sorted by how well they
// match pat (which this destroys).
std::shared_ptr<ftFace> ftEngine::sortedFace(FcPattern* pat, char32_t r, bool colourOnly, const std::string& key) {
  const std::string answerKey = key + "\n" + std::to_string(static_cast<uint32_t>(r));
  const std::string* a = answers_.find(answerKey);
  FcConfig* cfg = a ? nullptr : config();
  if (a || !cfg) {
    FcPatternDestroy(pat);
    return a ? answeredFace(*a) : nullptr;
  }
  std::string answer;
  FcCharSet* cs = FcCharSetCreate();
  FcCharSetAddChar(cs, r);
  FcPatternAddCharSet(pat, FC_CHARSET, cs);
  if (colourOnly) FcPatternAddBool(pat, FC_COLOR, FcTrue);
  FcConfigSubstitute(cfg, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult res;
  std::shared_ptr<ftFace> found;
  FcFontSet* set = FcFontSort(cfg, pat, FcFalse, nullptr, &res);
  for (int i = 0; set && i < set->nfont && !found; ++i) {
    FcBool colour = FcFalse;
    FcCharSet* fcs = nullptr;
    if ((colourOnly && (FcPatternGetBool(set->fonts[i], FC_COLOR, 0, &colour) != FcResultMatch || !colour)) ||
        FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &fcs) != FcResultMatch || !FcCharSetHasChar(fcs, r)) {
      continue;
    }
    FcChar8* file = nullptr;
    int index = 0;
    FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
    if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch) {
      std::shared_ptr<ftFace> f = faceFile(reinterpret_cast<const char*>(file), index);
      if (f && f->has(r) && (f->color || !colourOnly)) {
        found = f;
        answer = faceAnswer(f, reinterpret_cast<const char*>(file), index);
      }
    }
  }
  if (set) FcFontSetDestroy(set);
  FcCharSetDestroy(cs);
  FcPatternDestroy(pat);
  answers_.add(answerKey, std::move(answer));
  return found;
}

// A face for a rune that the chain lacks, as fontconfig's sorted fallback list gives it.
// Faces found this way are tried first for later runes, so a run of one script costs one
// search.
ftFace* ftEngine::systemFallback(char32_t r, const std::string& primary, int w, bool italic, const std::string& lang) {
  auto key = std::make_tuple(r, w, italic, lang);
  if (auto it = fallbacks_.find(key); it != fallbacks_.end()) return it->second.get();
  if (fallbacks_.size() >= 4096) fallbacks_.clear();
  std::vector<std::shared_ptr<ftFace>>& recent = recentFallbacks_[{w, italic}];
  for (const std::shared_ptr<ftFace>& f : recent) {
    if (f->has(r)) return (fallbacks_[key] = f).get();
  }
  FcPattern* pat = FcPatternCreate();
  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(primary.c_str()));
  FcPatternAddInteger(pat, FC_WEIGHT, FcWeightFromOpenType(w));
  FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  if (!lang.empty()) FcPatternAddString(pat, FC_LANG, reinterpret_cast<const FcChar8*>(lang.c_str()));
  std::shared_ptr<ftFace> found =
      sortedFace(pat, r, false,
                 "fallback\n" + primary + "\n" + std::to_string(w) + "\n" + (italic ? "italic" : "upright") + "\n" + lang);
  if (found) recent.push_back(found);
  fallbacks_[key] = found;
  return found.get();
}

// A colour face for an emoji: the chain's own if it has one, else the system's. Null when the
// system has none with the rune, and the rune is drawn from an outline face like any other.
ftFace* ftEngine::colourFace(char32_t r, const std::vector<std::shared_ptr<ftFace>>& chain) {
  for (const std::shared_ptr<ftFace>& f : chain) {
    if (f->color && f->has(r)) return f.get();
  }
  if (auto it = colourFaces_.find(r); it != colourFaces_.end()) return it->second.get();
  if (colourFaces_.size() >= 4096) colourFaces_.clear();
  for (const std::shared_ptr<ftFace>& f : colourRecent_) {
    if (f->has(r)) return (colourFaces_[r] = f).get();
  }
  std::shared_ptr<ftFace> found = sortedFace(FcPatternCreate(), r, true, "colour");
  if (found) colourRecent_.push_back(found);
  colourFaces_[r] = found;
  return found.get();
}

FcConfig* ftEngine::config() {
  if (cfg_ || configFailed_) return cfg_;
  cfg_ = FcInitLoadConfigAndFonts();
  configFailed_ = cfg_ == nullptr;
  return cfg_;
}

std::string ftEngine::faceAnswer(const std::shared_ptr<ftFace>& face, const std::string& path, int index) {
  if (!face) return "";
  answers_.stamp(path);
  return std::to_string(index) + "\n" + path;
}

std::shared_ptr<ftFace> ftEngine::answeredFace(const std::string& answer) {
  const size_t nl = answer.find('\n');
  if (nl == std::string::npos) return nullptr;
  int index = 0;
  auto [end, ec] = std::from_chars(answer.data(), answer.data() + nl, index);
  if (ec != std::errc() || end != answer.data() + nl || index < 0) return nullptr;
  return faceFile(answer.substr(nl + 1), index);
}

LineBreaker* ftEngine::lineBreaker(const std::string& lang) {
  auto& b = breakers_[lang];
  if (!b) b = std::make_unique<LineBreaker>(lang);
  return b->Ok() ? b.get() : nullptr;
}

// ---- shape ----

std::vector<shapedLine> ftEngine::shapeGrown(std::span<const char32_t> runes, const Style& style,
                                             std::span<const Span> spans, float width, bool rtl, bool keepWords,
                                             std::span<const char32_t> prior, size_t priorLines, size_t same,
                                             uint64_t priorShaping, size_t* kept) {
  *kept = 0;
  paraMemo* from = nullptr;
  // The runes the two texts share from their start: the earlier one grew, or its end was
  // written otherwise (a character reference completed), or both. Those the caller counted
  // are not compared again.
  same = std::min({same, prior.size(), runes.size()});
  const size_t shared = same + sharedRunes(prior.subspan(same), runes.subspan(same));
  if (!rtl && shared > 0 && (shared < prior.size() || shared < runes.size())) {
    const std::vector<Span> sharedSpans = clipSpans(spans, static_cast<int64_t>(shared));
    for (paraMemo& m : memos_) {
      // A memo laid by the call that shaped prior holds its runes: a long paragraph is not
      // compared whole in every frame.
      if (m.runes.size() == prior.size() && m.ranges.size() == priorLines && m.width == width &&
          m.keepWords == keepWords && m.style == style && clipSpans(m.spans, static_cast<int64_t>(shared)) == sharedSpans &&
          ((shortcuts_ && priorShaping != 0 && m.shaping == priorShaping) ||
           sharedRunes(std::span<const char32_t>(m.runes.data(), m.runes.size()), prior) == prior.size())) {
        from = &m;
        break;
      }
    }
  }
  return lay(runes, style, spans, width, rtl, keepWords, from, shared, true, kept);
}

std::vector<shapedLine> ftEngine::lay(std::span<const char32_t> runes, const Style& style, std::span<const Span> spans,
                                      float width, bool rtl, bool keepWords, paraMemo* prior, size_t shared,
                                      bool keepLines, size_t* kept) {
  *kept = 0;
  const int64_t n = static_cast<int64_t>(runes.size());
  if (n == 0) return {};
  const std::vector<std::shared_ptr<ftFace>>& baseChain = chainFor(style.Family, weight(style.Weight), style.Italic);
  if (baseChain.empty()) return {};

  // A memo of this paragraph's start (kept only for left-to-right text) lends what its runes
  // alone decide, as long as the new runes are left to right too: their UTF-16 units, their
  // faces, the runs and glyphs that end well before its end, the glyphs of the run it ends
  // with up to a place HarfBuzz lets us cut, and the break opportunities well before its end.
  // What it lends is moved out of it; the result takes its place.
  // Only the memo's first `shared` runes are this paragraph's: what rests on its later runes is
  // not lent.
  paraMemo* grew = nullptr;
  if (prior != nullptr) unfold(*prior);
  if (prior != nullptr && !rtl && shared <= prior->runes.size() && shared <= runes.size()) {
    const size_t m = prior->runes.size();
    if (prior->clusterStart.size() == m + 1 && prior->prefix.size() == m + 1 &&
        (prior->unitIndex.empty() ? prior->units.size() == m
                                  : prior->unitIndex.size() == prior->units.size() + 1 &&
                                        prior->unitIndex.back() == static_cast<int64_t>(m)) &&
        leftToRightOnly(runes.subspan(shared))) {
      grew = prior;
    }
  }
  const int64_t n0 = grew != nullptr ? static_cast<int64_t>(shared) : 0;
  // The memo's runes from n0 on were others (its end was written otherwise).
  const bool edited = grew != nullptr && shared < grew->runes.size();
  // Text with no right-to-left rune in a left-to-right paragraph is level 0 throughout.
  const bool ltr = !rtl && (grew != nullptr || leftToRightOnly(runes));
  // The memo's runs that end more than the context HarfBuzz sees before its last rune (whose
  // face may rest on the rune after it) stand as they were; runs are made again from s0.
  size_t keptItems = 0;
  if (grew != nullptr) {
    while (keptItems < grew->items.size() && grew->items[keptItems].end + static_cast<int64_t>(kContextRunes) < n0 - 1) {
      ++keptItems;
    }
  }
  const int64_t s0 = keptItems > 0 ? grew->items[keptItems - 1].end : 0;
  // The memo's run from s0 on holds runes alike in span, level, face and language up to its end
  // or the old last rune, so the first run made again need not look at them one by one: the
  // per-rune tables are filled only at s0 and from just before skip.
  const int64_t skip = grew != nullptr && keptItems < grew->items.size()
                           ? std::min(grew->items[keptItems].end, std::max<int64_t>(n0 - 1, 0))
                           : 0;
  const int64_t lo = skip > 0 ? skip - 1 : s0;

  // Segments: the spans over the base style, then the base style to the end.
  std::vector<segment> segs;
  auto addSeg = [&](int64_t a, int64_t b, const Span* sp) {
    segment s;
    s.start = a;
    s.end = b;
    s.family = style.Family;
    s.weight = weight(style.Weight);
    s.italic = style.Italic;
    s.size = FontSize(style.Size);
    s.spacing = style.LetterSpacing;
    std::string feats = style.Features;
    if (sp) {
      if (!sp->Family.empty()) s.family = sp->Family;
      if (sp->Weight > 0) s.weight = weight(sp->Weight);
      if (sp->Italic) s.italic = true;
      if (sp->Size > 0) s.size = sp->Size;
      if (sp->LetterSpacing != 0) s.spacing = sp->LetterSpacing;
      if (!sp->Features.empty()) feats = sp->Features;
      s.objW = sp->ObjectWidth > 0 ? sp->ObjectWidth : 0;
      s.objH = sp->ObjectHeight;
    }
    for (const feature& f : features(feats)) {
      s.feats.push_back(hb_feature_t{tagOf(f), f.value, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END});
    }
    s.chain = &chainFor(s.family, s.weight, s.italic);
    if (s.chain->empty()) s.chain = &baseChain;
    s.ascii = &asciiFaces_[s.chain];
    segs.push_back(std::move(s));
  };
  int64_t prev = 0;
  for (const Span& sp : spans) {
    int64_t end = std::min<int64_t>(std::max(sp.End, prev), n);
    if (end > prev) addSeg(prev, end, &sp);
    prev = std::max(prev, end);
    if (prev >= n) break;
  }
  if (prev < n) addSeg(prev, n, nullptr);
  // One segment keeps no table.
  std::vector<uint32_t>& segOf = segOf_;
  segOf.resize(segs.size() > 1 ? static_cast<size_t>(n) : 0);
  auto segAt = [&](int64_t i) -> uint32_t { return segOf.empty() ? 0 : segOf[static_cast<size_t>(i)]; };
  for (size_t k = 0; k < segs.size() && !segOf.empty(); ++k) {
    if (segs[k].start <= s0 && s0 < segs[k].end) segOf[static_cast<size_t>(s0)] = static_cast<uint32_t>(k);
    for (int64_t i = std::max(segs[k].start, lo); i < segs[k].end; ++i) {
      segOf[static_cast<size_t>(i)] = static_cast<uint32_t>(k);
    }
  }

  // Languages: the paragraph's, changed where the spans or Han characters need another.
  // A paragraph in one language keeps no table: every rune takes the first.
  std::vector<std::string> langs;
  std::vector<uint16_t> langOf;
  langs.push_back(style.Lang);
  for (const langRun& lr : langRuns(runes, style.Lang, spans)) {
    if (langOf.empty()) langOf.resize(static_cast<size_t>(n), 0);
    langs.push_back(lr.lang);
    for (int64_t i = lr.start; i < lr.end; ++i) langOf[static_cast<size_t>(i)] = static_cast<uint16_t>(langs.size() - 1);
  }
  auto langAt = [&](int64_t i) -> size_t { return langOf.empty() ? 0 : langOf[static_cast<size_t>(i)]; };

  // Bidi levels per rune.
  // UTF-16 units, and per unit its rune only once some rune takes two units (until then a
  // unit's index is its rune's): most text is all in the first plane.
  int64_t unitFrom = 0;
  if (grew != nullptr) {
    units_.swap(grew->units);
    unitIndex_.swap(grew->unitIndex);
    if (!unitIndex_.empty()) unitIndex_.pop_back();
    if (edited) {
      // The units of the runes from n0 on were the memo's own.
      const size_t u = unitIndex_.empty() ? static_cast<size_t>(n0)
                                          : static_cast<size_t>(std::lower_bound(unitIndex_.begin(), unitIndex_.end(), n0) -
                                                                unitIndex_.begin());
      units_.resize(u);
      if (!unitIndex_.empty()) unitIndex_.resize(u);
    }
    unitFrom = n0;
  } else {
    units_.clear();
    unitIndex_.clear();
  }
  // Room for a quarter more: a paragraph that grows a few runes a frame is not moved whole each time.
  if (units_.capacity() < static_cast<size_t>(n)) units_.reserve(static_cast<size_t>(n) + static_cast<size_t>(n) / 4);
  if (unitIndex_.empty()) {
    // The runes up to the first that is not one unit, without a look at the index.
    const size_t u0 = units_.size();
    int64_t e = unitFrom;
    while (e < n && (runes[static_cast<size_t>(e)] < 0xD800 ||
                     (runes[static_cast<size_t>(e)] > 0xDFFF && runes[static_cast<size_t>(e)] < 0x10000))) {
      ++e;
    }
    units_.resize(u0 + static_cast<size_t>(e - unitFrom));
    char16_t* out = units_.data() + u0;
    for (int64_t i = unitFrom; i < e; ++i) *out++ = static_cast<char16_t>(runes[static_cast<size_t>(i)]);
    unitFrom = e;
  }
  for (int64_t i = unitFrom; i < n; ++i) {
    const char32_t r = runes[static_cast<size_t>(i)];
    if (unitIndex_.empty()) {
      unitIndex_.resize(units_.size());
      for (size_t u = 0; u < units_.size(); ++u) unitIndex_[u] = static_cast<int64_t>(u);
    }
    const size_t before = units_.size();
    appendUTF16(units_, r);
    unitIndex_.insert(unitIndex_.end(), units_.size() - before, i);
  }
  if (!unitIndex_.empty()) unitIndex_.push_back(n);
  auto runeOfUnit = [&](size_t u) { return unitIndex_.empty() ? static_cast<int64_t>(u) : unitIndex_[u]; };
  UErrorCode err = U_ZERO_ERROR;
  std::vector<int64_t> runeUnit;
  if (!ltr) {
    runeUnit.resize(static_cast<size_t>(n) + 1);
    for (size_t u = units_.size(); u-- > 0;) runeUnit[static_cast<size_t>(runeOfUnit(u))] = static_cast<int64_t>(u);
    runeUnit[static_cast<size_t>(n)] = static_cast<int64_t>(units_.size());
  }
  std::unique_ptr<UBiDi, bidiCloser> para;
  if (!ltr) para.reset(ubidi_openSized(static_cast<int32_t>(units_.size()), 0, &err));
  // Left-to-right text keeps no table: every rune is at level 0.
  std::vector<uint8_t> levels;
  if (!ltr) levels.assign(static_cast<size_t>(n), rtl ? 1 : 0);
  auto levelAt = [&](int64_t i) -> uint8_t { return levels.empty() ? 0 : levels[static_cast<size_t>(i)]; };
  if (para && U_SUCCESS(err)) {
    ubidi_setPara(para.get(), reinterpret_cast<const UChar*>(units_.data()), static_cast<int32_t>(units_.size()),
                  rtl ? 1 : 0, nullptr, &err);
    const UBiDiLevel* lv = U_SUCCESS(err) ? ubidi_getLevels(para.get(), &err) : nullptr;
    if (lv && U_SUCCESS(err)) {
      for (int64_t i = 0; i < n; ++i) levels[static_cast<size_t>(i)] = lv[runeUnit[static_cast<size_t>(i)]];
    }
  }

  // A face per rune: the chain in order, then fontconfig's fallback. A rune's face rests on
  // the rune, its span and language, the face before it and the rune after it, so the memo's
  // faces hold for all its runes but the last.
  if (faceRunes_ < static_cast<size_t>(n)) {
    faceOf_.reset(new ftFace*[static_cast<size_t>(n)]);
    faceRunes_ = static_cast<size_t>(n);
  }
  ftFace** faceOf = faceOf_.get();
  int64_t faceFrom = 0;
  if (grew != nullptr) {
    faceFrom = std::max<int64_t>(n0 - 1, 0);
    for (size_t k = keptItems > 0 ? keptItems - 1 : 0; k < grew->items.size(); ++k) {
      const item& it = grew->items[k];
      if (it.start >= faceFrom) break;
      if (it.start <= s0 && s0 < it.end) faceOf[static_cast<size_t>(s0)] = it.face;
      if (it.end > lo) {
        std::fill(faceOf + std::max(it.start, lo), faceOf + std::min(it.end, faceFrom), it.face);
      }
    }
  }
  const std::array<bool, 128>& plain = plainASCII();
  for (int64_t i = faceFrom; i < n; ++i) {
    const segment& s = segs[segAt(i)];
    if (s.objW > 0) {
      faceOf[static_cast<size_t>(i)] = nullptr;
      continue;
    }
    // A stretch of plain ASCII runes whose faces the table below knows, taken from it alone.
    if (shortcuts_) {
      const int64_t end = segOf.empty() ? n : s.end;
      const std::array<uintptr_t, 128>& table = *s.ascii;
      int64_t j = i;
      // The table knows faces of plain runes alone.
      for (; j < end; ++j) {
        const char32_t a = runes[static_cast<size_t>(j)];
        if (a >= 0x80 || table[a] <= 1) break;
        faceOf[static_cast<size_t>(j)] = reinterpret_cast<ftFace*>(table[a]);
      }
      // The rune an emoji variation selector follows is looked at on its own.
      if (j > i && j < n && runes[static_cast<size_t>(j)] == 0xFE0F) --j;
      if (j > i) {
        i = j - 1;
        continue;
      }
    }
    char32_t r = runes[static_cast<size_t>(i)];
    // A plain ASCII rune takes the first face of the chain that has it, as below.
    if (r < 0x80 && plain[r] && shortcuts_ && (i + 1 == n || runes[static_cast<size_t>(i + 1)] != 0xFE0F)) {
      uintptr_t& known = (*s.ascii)[r];
      if (known == 0) {
        known = 1;
        for (const std::shared_ptr<ftFace>& f : *s.chain) {
          if (f->has(r)) {
            known = reinterpret_cast<uintptr_t>(f.get());
            break;
          }
        }
      }
      if (known != 1) {
        faceOf[static_cast<size_t>(i)] = reinterpret_cast<ftFace*>(known);
        continue;
      }
    }
    ftFace* prevFace = i > 0 && segAt(i - 1) == segAt(i)
                           ? faceOf[static_cast<size_t>(i - 1)]
                           : nullptr;
    ftFace* pick = nullptr;
    if (prevFace && clingsToPrevious(r)) pick = prevFace;
    if (!pick && wantsEmojiPicture(runes, static_cast<size_t>(i))) pick = colourFace(r, *s.chain);
    for (size_t k = 0; !pick && k < s.chain->size(); ++k) {
      if ((*s.chain)[k]->has(r)) pick = (*s.chain)[k].get();
    }
    if (!pick && !isSpaceRune(r) && !base::unicode::IsControl(r)) {
      pick = systemFallback(r, (*s.chain)[0]->family, s.weight, s.italic, langs[langAt(i)]);
    }
    faceOf[static_cast<size_t>(i)] = pick ? pick : (*s.chain)[0].get();
  }

  // Items, each shaped once: the memo's that stand, then the rest.
  std::vector<item> items;
  if (grew != nullptr) {
    items.reserve(keptItems + 1);
    std::move(grew->items.begin(), grew->items.begin() + static_cast<std::ptrdiff_t>(keptItems),
              std::back_inserter(items));
  }
  for (int64_t i = s0; i < n;) {
    size_t sg = segAt(i);
    bool object = segs[sg].objW > 0;
    int64_t j = i + 1;
    if (!object) {
      if (i == s0) j = std::max(j, skip);
      // The tables that hold one value throughout are not looked at.
      const ftFace* face = faceOf[static_cast<size_t>(i)];
      if (segOf.empty() && levels.empty() && langOf.empty()) {
        while (j < n && faceOf[static_cast<size_t>(j)] == face) ++j;
      } else {
        while (j < n && segAt(j) == sg && levelAt(j) == levelAt(i) &&
               faceOf[static_cast<size_t>(j)] == face && langAt(j) == langAt(i)) {
          ++j;
        }
      }
    }
    item it;
    it.start = i;
    it.end = j;
    it.seg = sg;
    it.level = levelAt(i);
    it.object = object;
    it.face = faceOf[static_cast<size_t>(i)];
    it.lang = langs[langAt(i)];
    items.push_back(std::move(it));
    i = j;
  }
  // A long new left-to-right paragraph whose lines make their glyphs when read is laid out from
  // its words (see wordRun): no glyphs, cluster starts or sums are made for each of its runes.
  std::shared_ptr<wordRun> words;
  if (later_ && shortcuts_ && grew == nullptr && ltr && n > static_cast<int64_t>(kLongRunes) &&
      std::all_of(segs.begin(), segs.end(), [](const segment& sg) { return sg.spacing == 0 && sg.objW <= 0; })) {
    words = std::make_shared<wordRun>();
  }
  // The first run made again may keep the start of the memo's run at the same place.
  int64_t redo = s0;  // the tables below hold from the memo before this rune
  std::vector<size_t> fresh(items.size(), 0);  // per run: its glyphs before this one were kept
  for (size_t k = keptItems; k < items.size(); ++k) {
    item& it = items[k];
    const segment& s = segs[it.seg];
    if (it.object) {
      runGlyph g;
      g.Advance = s.objW;
      g.Cluster = static_cast<int32_t>(it.start);
      it.glyphs.push_back(g);
      continue;
    }
    it.font = fontOf(it.face->shared_from_this(), s.size);
    item* was = nullptr;
    if (k == keptItems && grew != nullptr && k < grew->items.size()) {
      item& w = grew->items[k];
      if (w.start == it.start && w.seg == it.seg && w.level == it.level && w.face == it.face && !w.object &&
          w.font == it.font && w.lang == it.lang) {
        was = &w;
      }
    }
    fresh[k] = shapeItem(runes, it, s, it.lang, was, n0, !(ltr && runes.size() >= kMemoRunes), words.get());
    if (k == keptItems && fresh[k] > 0) redo = it.glyphs[fresh[k]].Cluster;
    if (words && !it.inWords) {
      // A run shaped whole is one word of the paragraph.
      std::vector<runGlyph> gs = it.glyphs;
      for (runGlyph& g : gs) g.Cluster -= static_cast<int32_t>(it.start);
      words->pieces.push_back({it.start, words->add(gs.data(), it.cut.data(), gs.size(), it.end - it.start)});
    }
  }
  // HarfBuzz keeps a buffer as large as the longest text it shaped, some 40 bytes a rune:
  // after a long paragraph it is given back rather than held beside the layout, and so are
  // the per-rune tables of the runs, whose work is done.
  if (bufRunes_ > kLongRunes) {
    hb_buffer_destroy(buf_);
    buf_ = hb_buffer_create();
    bufRunes_ = 0;
  }
  if (faceRunes_ > kLongRunes) {
    std::vector<uint32_t>().swap(segOf);
    faceOf_.reset();
    faceRunes_ = 0;
  }
  std::vector<uint16_t>().swap(langOf);

  // Cluster starts per rune and the sums of the advances before each, from the memo's before
  // redo; the advances of the runes from redo on, which only those sums read. A paragraph laid
  // out from its words sums them where lines may break instead (below).
  std::vector<uint8_t> clusterStart;
  std::vector<double> prefix;
  if (!words) {
    std::vector<float> adv(static_cast<size_t>(n - redo), 0.0f);
    if (grew != nullptr) {
      clusterStart = std::move(grew->clusterStart);
      prefix = std::move(grew->prefix);
    }
    auto addAdvance = [&](int64_t c, float a) {
      if (c >= redo) adv[static_cast<size_t>(c - redo)] += a;
    };
    clusterStart.resize(static_cast<size_t>(std::min<int64_t>(redo, static_cast<int64_t>(clusterStart.size()))));
    clusterStart.resize(static_cast<size_t>(n) + 1, 0);
    clusterStart[static_cast<size_t>(n)] = 1;
    for (size_t k = 0; k < items.size(); ++k) {
      item& it = items[k];
      if (it.end <= redo) continue;
      const size_t g0 = fresh[k];
      const segment& s = segs[it.seg];
      if (s.spacing == 0 || it.object) {
        for (size_t g = g0; g < it.glyphs.size(); ++g) {
          clusterStart[static_cast<size_t>(it.glyphs[g].Cluster)] = 1;
          addAdvance(it.glyphs[g].Cluster, it.glyphs[g].Advance);
        }
        continue;
      }
      for (size_t g = g0; g < it.glyphs.size(); ++g) clusterStart[static_cast<size_t>(it.glyphs[g].Cluster)] = 1;
      // After every character: the cluster's runes times the spacing on its last glyph.
      for (size_t g = g0; g < it.glyphs.size(); ++g) {
        bool lastOfCluster = g + 1 == it.glyphs.size() || it.glyphs[g + 1].Cluster != it.glyphs[g].Cluster;
        if (!lastOfCluster) continue;
        int64_t c = it.glyphs[g].Cluster, next = c + 1;
        while (next < it.end && !clusterStart[static_cast<size_t>(next)]) ++next;
        it.glyphs[g].Advance += s.spacing * static_cast<float>(next - c);
      }
      for (size_t g = g0; g < it.glyphs.size(); ++g) addAdvance(it.glyphs[g].Cluster, it.glyphs[g].Advance);
    }
    prefix.resize(std::max<size_t>(std::min(static_cast<size_t>(redo) + 1, prefix.size()), 1));
    prefix[0] = 0;
    {
      const size_t at = prefix.size();
      prefix.resize(at + static_cast<size_t>(n - redo));
      double sum = prefix[at - 1];
      for (size_t i = 0; i < adv.size(); ++i) prefix[at + i] = sum += adv[i];
    }
  }

  // Line breaking: the furthest break opportunity whose text, trailing white space left
  // hanging, fits the width; a word wider than the line is cut between clusters unless
  // words are kept whole.
  std::vector<std::pair<int64_t, bool>> breaks;  // (position, mandatory)
  std::vector<std::pair<int64_t, bool>> priorBreaks;  // the memo's after the ones kept
  size_t keptBreaks = 0;
  if (grew != nullptr && grew->breaks.size() >= 2) {
    // The memo's last break is its end, which the new runes may have moved.
    for (size_t k = grew->breaks.size() - 1; k-- > 0;) {
      const int64_t p = grew->breaks[k].first;
      if (p > n0 - kBreakMargin) continue;
      if (grew->breaks.size() - k > 64) break;
      const char32_t before = p >= 1 ? runes[static_cast<size_t>(p - 1)] : 0, at = runes[static_cast<size_t>(p)];
      if ((before == U' ' && !isSpaceRune(at) && !clingsToPrevious(at)) || (printableASCII(before) && printableASCII(at))) {
        keptBreaks = k + 1;
        break;
      }
    }
    breaks = std::move(grew->breaks);
    priorBreaks.assign(breaks.begin() + static_cast<std::ptrdiff_t>(keptBreaks), breaks.end());
    breaks.resize(keptBreaks);
  }
  if (LineBreaker* bi = lineBreaker(style.Lang)) {
    // From the last break kept on, as if the text began there: the breaker looks for each
    // break starting from the one before.
    size_t unit0 = 0;
    if (keptBreaks > 0) {
      unit0 = unitIndex_.empty() ? static_cast<size_t>(breaks.back().first)
                                 : static_cast<size_t>(std::lower_bound(unitIndex_.begin(), unitIndex_.end(),
                                                                        breaks.back().first) -
                                                       unitIndex_.begin());
    }
    std::vector<LineBreak> unitBreaks;
    bi->Breaks(units_, unit0, unitBreaks, shortcuts_);
    for (const auto& [u, hard] : unitBreaks) {
      const int64_t r = runeOfUnit(u);
      if (r > 0 && (breaks.empty() || breaks.back().first != r)) breaks.push_back({r, hard});
    }
  }
  if (breaks.empty() || breaks.back().first != n) breaks.push_back({n, true});
  breaks.back().second = true;
  // A text laid out at the width it measured fits on one line: the width is a float sum of
  // the same advances the prefix adds in double, so it may fall short of the prefix by a
  // rounding. Room for a 64th of a pixel more lets that through and shows nowhere.
  const double room = static_cast<double>(width) + 1.0 / 64;
  auto visible = [&](int64_t ls, int64_t p) {
    int64_t q = p;
    while (q > ls && isSpaceRune(runes[static_cast<size_t>(q - 1)])) --q;
    return prefix[static_cast<size_t>(q)] - prefix[static_cast<size_t>(ls)];
  };
  // A grown paragraph keeps the lines whose choice looked only at what is unchanged: the
  // runes, runs, glyphs and advances before redo, and the breaks before the first that
  // differs from the memo's.
  std::vector<std::pair<int64_t, int64_t>> ranges;
  std::vector<int64_t> stops;
  size_t first = 0;
  if (grew != nullptr && keepLines) {
    int64_t d = std::min(n0, redo);
    for (size_t k = 0; k < priorBreaks.size() && keptBreaks + k < breaks.size(); ++k) {
      if (breaks[keptBreaks + k] != priorBreaks[k]) {
        d = std::min({d, breaks[keptBreaks + k].first, priorBreaks[k].first});
        break;
      }
    }
    ranges = std::move(grew->ranges);
    stops = std::move(grew->stops);
    // The memo's last line ended at the end of its text, a break that is gone.
    while (first + 1 < ranges.size() && first < stops.size() && stops[first] < d) ++first;
    ranges.resize(first);
    stops.resize(first);
  }
  if (words) {
    // Per break: where its text ends without the white space before it (read on through the
    // breaks before it that stand in white space alone), and the sums before that and before
    // the break, read going forward once.
    sumCursor any(*words), cut(*words);
    std::vector<int64_t> bq(breaks.size());
    std::vector<double> sq(breaks.size()), sp(breaks.size());
    for (size_t k = 0; k < breaks.size(); ++k) {
      const int64_t p = breaks[k].first, low = k > 0 ? breaks[k - 1].first : 0;
      int64_t q = p;
      while (q > low && isSpaceRune(runes[static_cast<size_t>(q - 1)])) --q;
      bq[k] = q == low && k > 0 ? bq[k - 1] : q;
    }
    words->sum(breaks.size(), [&](size_t k) { return bq[k]; }, sq.data(), [&](size_t k) { return breaks[k].first; },
               sp.data());
    std::vector<double> pre;
    size_t bk = 0;
    for (int64_t ls = 0; ls < n;) {
      while (bk < breaks.size() && breaks[bk].first <= ls) ++bk;
      const double at = bk > 0 && breaks[bk - 1].first == ls ? sp[bk - 1] : any.at(ls);
      int64_t lastFit = -1, le = n, stop = n;
      for (size_t k = bk; k < breaks.size(); ++k) {
        int64_t p = breaks[k].first;
        stop = p;
        if (width <= 0 || (bq[k] > ls ? sq[k] - at : 0.0) <= room) {
          lastFit = p;
          if (breaks[k].second) {
            le = p;
            break;
          }
          continue;
        }
        if (lastFit > ls) {
          le = lastFit;
        } else if (keepWords) {
          le = p;
        } else {
          // The last cluster start that fits, the sums read rune by rune from the line's start.
          pre.assign(1, cut.at(ls));
          int64_t q = -1;
          for (int64_t i = ls + 1; i < p; ++i) {
            pre.push_back(cut.at(i));
            if (!cut.clusterStart(i)) continue;
            int64_t t = i;
            while (t > ls && isSpaceRune(runes[static_cast<size_t>(t - 1)])) --t;
            if (pre[static_cast<size_t>(t - ls)] - pre[0] > room) break;
            q = i;
          }
          if (q < 0) {
            q = ls + 1;
            while (q < p) {
              (void)cut.at(q);
              if (cut.clusterStart(q)) break;
              ++q;
            }
          }
          le = q;
        }
        break;
      }
      ranges.push_back({ls, le});
      stops.push_back(stop);
      ls = le;
    }
  }
  // The breaks of the lines kept are passed over at once.
  size_t bk = static_cast<size_t>(
      std::partition_point(breaks.begin(), breaks.end(),
                           [&](const std::pair<int64_t, bool>& b) { return b.first <= (first > 0 ? ranges.back().second : 0); }) -
      breaks.begin());
  for (int64_t ls = first > 0 ? ranges.back().second : 0; ls < n && !words;) {
    while (bk < breaks.size() && breaks[bk].first <= ls) ++bk;
    int64_t lastFit = -1, le = n, stop = n;
    for (size_t k = bk; k < breaks.size(); ++k) {
      int64_t p = breaks[k].first;
      stop = p;
      if (width <= 0 || visible(ls, p) <= room) {
        lastFit = p;
        if (breaks[k].second) {
          le = p;
          break;
        }
        continue;
      }
      if (lastFit > ls) {
        le = lastFit;
      } else if (keepWords) {
        le = p;
      } else {
        int64_t q = -1;
        for (int64_t i = ls + 1; i < p; ++i) {
          if (!clusterStart[static_cast<size_t>(i)]) continue;
          if (visible(ls, i) > room) break;
          q = i;
        }
        if (q < 0) {
          q = ls + 1;
          while (q < p && !clusterStart[static_cast<size_t>(q)]) ++q;
        }
        le = q;
      }
      break;
    }
    ranges.push_back({ls, le});
    stops.push_back(stop);
    ls = le;
  }

  // Lines: pieces of the items in visual order, with the levels the line's own bidi pass
  // gives (trailing white space takes the paragraph level).
  std::vector<shapedLine> lines;
  lines.reserve(ranges.size() - first);
  // Left for later, the lines keep a copy of their glyphs apart from the runs, which the memo
  // takes over and a grown paragraph changes.
  std::shared_ptr<ftLater> later;
  if (later_ && first < ranges.size() && words) {
    later = std::make_shared<ftLater>();
    later->setWords(words);
  } else if (later_ && first < ranges.size()) {
    later = std::make_shared<ftLater>();
    // About a glyph a rune of the lines made: a long run's glyphs before them are not counted.
    const int64_t from = ranges[first].first;
    size_t count = 0;
    for (const item& it : items) {
      if (it.end > from) count += std::min(it.glyphs.size(), static_cast<size_t>(it.end - std::max(it.start, from)));
    }
    later->reserve(count);
  }
  std::unique_ptr<UBiDi, bidiCloser> lineBidi;
  if (para) lineBidi.reset(ubidi_openSized(0, 0, &err));
  size_t firstItem = 0;
  for (size_t li = first; li < ranges.size() && words; ++li) {
    // Left to right throughout: a piece per run, its glyphs placed from the words when read.
    const auto [ls, le] = ranges[li];
    shapedLine& line = lines.emplace_back();
    line.start = ls;
    line.end = le;
    while (firstItem < items.size() && items[firstItem].end <= ls) ++firstItem;
    for (size_t k = firstItem; k < items.size() && items[k].start < le; ++k) {
      const int64_t a = std::max(ls, items[k].start), b = std::min(le, items[k].end);
      shapedRun& run = line.runs.emplace_back();
      run.font = items[k].font;
      run.start = a;
      run.end = b;
      later->addWords(items[k].font, a, b);
    }
    later->endLine();
    line.later = later;
    line.index = lines.size() - 1;
  }
  for (size_t li = first; li < ranges.size() && !words; ++li) {
    const auto [ls, le] = ranges[li];
    std::vector<uint8_t> lineLevels;
    if (!levels.empty()) lineLevels.assign(levels.begin() + ls, levels.begin() + le);
    err = U_ZERO_ERROR;
    if (para && lineBidi) {
      ubidi_setLine(para.get(), static_cast<int32_t>(runeUnit[static_cast<size_t>(ls)]),
                    static_cast<int32_t>(runeUnit[static_cast<size_t>(le)]), lineBidi.get(), &err);
      const UBiDiLevel* lv = U_SUCCESS(err) ? ubidi_getLevels(lineBidi.get(), &err) : nullptr;
      if (lv && U_SUCCESS(err)) {
        for (int64_t i = ls; i < le; ++i) {
          lineLevels[static_cast<size_t>(i - ls)] = lv[runeUnit[static_cast<size_t>(i)] - runeUnit[static_cast<size_t>(ls)]];
        }
      }
    }
    struct piece {
      size_t item;
      int64_t a, b;
      uint8_t level;
    };
    std::vector<piece> pieces;
    while (firstItem < items.size() && items[firstItem].end <= ls) ++firstItem;
    for (size_t k = firstItem; k < items.size() && items[k].start < le; ++k) {
      int64_t a = std::max(ls, items[k].start), b = std::min(le, items[k].end);
      if (lineLevels.empty()) {
        pieces.push_back(piece{k, a, b, 0});
        continue;
      }
      for (int64_t i = a; i < b;) {
        int64_t j = i + 1;
        uint8_t lv = lineLevels[static_cast<size_t>(i - ls)];
        while (j < b && lineLevels[static_cast<size_t>(j - ls)] == lv) ++j;
        pieces.push_back(piece{k, i, j, lv});
        i = j;
      }
    }
    std::vector<UBiDiLevel> pl(pieces.size());
    for (size_t k = 0; k < pieces.size(); ++k) pl[k] = pieces[k].level;
    std::vector<int32_t> order(pieces.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = static_cast<int32_t>(k);
    if (!pieces.empty() && !ltr) ubidi_reorderVisual(pl.data(), static_cast<int32_t>(pl.size()), order.data());

    shapedLine& line = lines.emplace_back();
    line.start = ls;
    line.end = le;
    float x = 0;
    for (int32_t o : order) {
      const piece& pc = pieces[static_cast<size_t>(o)];
      const item& it = items[pc.item];
      // HarfBuzz gives clusters ascending in a left-to-right item and descending in a
      // right-to-left one, so the piece's glyphs are one contiguous range.
      auto first = it.glyphs.begin(), last = it.glyphs.end();
      if (it.level & 1) {
        first = std::partition_point(it.glyphs.begin(), it.glyphs.end(), [&](const runGlyph& g) { return g.Cluster >= pc.b; });
        last = std::partition_point(first, it.glyphs.end(), [&](const runGlyph& g) { return g.Cluster >= pc.a; });
      } else {
        first = std::partition_point(it.glyphs.begin(), it.glyphs.end(), [&](const runGlyph& g) { return g.Cluster < pc.a; });
        last = std::partition_point(first, it.glyphs.end(), [&](const runGlyph& g) { return g.Cluster < pc.b; });
      }
      const runGlyph* g0 = it.glyphs.data() + (first - it.glyphs.begin());
      const runGlyph* g1 = it.glyphs.data() + (last - it.glyphs.begin());
      shapedRun& run = line.runs.emplace_back();
      if (later) {
        run.font = it.font;
        run.start = pc.a;
        run.end = pc.b;
        later->add(it.font, pc.a, pc.b, it.level & 1, g0, g1);
      } else {
        x = placeRun(it.font, pc.a, pc.b, it.level & 1, g0, g1, x, run);
      }
    }
    if (later) {
      later->endLine();
      line.later = later;
      line.index = lines.size() - 1;
    }
  }
  *kept = first;

  // Kept in place of the memo it grew from, else of the least recently used.
  if (ltr && runes.size() >= kMemoRunes) {
    paraMemo* slot = prior;
    if (slot == nullptr && memos_.size() < kMemos) slot = &memos_.emplace_back();
    if (slot == nullptr)
      slot = &*std::min_element(memos_.begin(), memos_.end(),
                                [](const paraMemo& a, const paraMemo& b) { return a.used < b.used; });
    if (slot == grew) {
      // Its runes up to n0 are these already.
      slot->runes.resize(static_cast<size_t>(n0));
      slot->runes.append(runes.begin() + n0, runes.end());
    } else {
      slot->runes.assign(runes.begin(), runes.end());
    }
    slot->style = style;
    slot->spans = clipSpans(spans, n);
    slot->width = width;
    slot->keepWords = keepWords;
    slot->items = std::move(items);
    slot->clusterStart = std::move(clusterStart);
    slot->prefix = std::move(prefix);
    slot->breaks = std::move(breaks);
    slot->ranges = std::move(ranges);
    slot->stops = std::move(stops);
    slot->units.swap(units_);
    slot->unitIndex.swap(unitIndex_);
    slot->words = std::move(words);
    slot->used = ++shapedClock_;
    slot->shaping = shaping_;
  }
  return lines;
}

// The script HarfBuzz would guess for runes [a, b): that of the first rune with a script of
// its own (a rune it would read as U+FFFD has none). *read is set to the end of the runes read:
// just past that rune, or b.
hb_script_t firstScript(std::span<const char32_t> runes, int64_t a, int64_t b, int64_t* read) {
  hb_unicode_funcs_t* funcs = hb_unicode_funcs_get_default();
  for (int64_t i = a; i < b; ++i) {
    const char32_t r = runes[static_cast<size_t>(i)];
    if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) continue;
    const hb_script_t sc = hb_unicode_script(funcs, r);
    if (sc != HB_SCRIPT_COMMON && sc != HB_SCRIPT_INHERITED && sc != HB_SCRIPT_UNKNOWN) {
      *read = i + 1;
      return sc;
    }
  }
  *read = b;
  return HB_SCRIPT_INVALID;
}

// Whether HarfBuzz lets the text be cut before this glyph's cluster and the two sides be
// shaped apart and joined again.
bool cutsBefore(const hb_glyph_info_t& g) { return (hb_glyph_info_get_glyph_flags(&g) & HB_GLYPH_FLAG_UNSAFE_TO_CONCAT) == 0; }

unsigned ftEngine::shapeRange(std::span<const char32_t> runes, int64_t a, int64_t b, const item& it,
                              const segment& s, hb_script_t script, const std::string& lang) {
  hb_buffer_clear_contents(buf_);
  bufRunes_ = std::max(bufRunes_, static_cast<size_t>(b - a));
  hb_buffer_set_flags(buf_, HB_BUFFER_FLAG_PRODUCE_UNSAFE_TO_CONCAT);
  hb_buffer_add_utf32(buf_, reinterpret_cast<const uint32_t*>(runes.data()), static_cast<int>(runes.size()),
                      static_cast<unsigned>(a), static_cast<int>(b - a));
  hb_buffer_set_direction(buf_, (it.level & 1) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  hb_buffer_set_script(buf_, script);
  hb_buffer_set_language(buf_, lang.empty() ? hb_language_get_default()
                                            : hb_language_from_string(lang.c_str(), static_cast<int>(lang.size())));
  // Fonts have no glyph for a tab, which would draw as a box: it is shaped as a space and
  // stands for kTabSpaces of them (a fixed width, so that it does not depend on where the line
  // breaks).
  const bool tabs = std::find(runes.begin() + a, runes.begin() + b, U'\t') != runes.begin() + b;
  if (tabs) {
    unsigned n = 0;
    hb_glyph_info_t* in = hb_buffer_get_glyph_infos(buf_, &n);
    for (unsigned g = 0; g < n; ++g)
      if (in[g].codepoint == U'\t') in[g].codepoint = U' ';
  }
  hb_shape(it.face->hb, buf_, s.feats.data(), static_cast<unsigned>(s.feats.size()));
  const unsigned count = hb_buffer_get_length(buf_);
  if (tabs) {
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf_, nullptr);
    hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf_, nullptr);
    for (unsigned g = 0; g < count; ++g)
      if (runes[info[g].cluster] == U'\t') pos[g].x_advance *= kTabSpaces;
  }
  return count;
}

wordTable& ftEngine::wordsOf(const item& it, const segment& s, hb_script_t script, const std::string& lang) {
  const bool rtl = it.level & 1;
  for (wordTable& t : words_) {
    if (t.face == it.face && t.script == script && t.rtl == rtl && t.lang == lang &&
        t.feats.size() == s.feats.size() &&
        std::equal(t.feats.begin(), t.feats.end(), s.feats.begin(), [](const hb_feature_t& a, const hb_feature_t& b) {
          return a.tag == b.tag && a.value == b.value && a.start == b.start && a.end == b.end;
        })) {
      return t;
    }
  }
  wordTable& t = words_.emplace_back();
  t.face = it.face;
  t.script = script;
  t.rtl = rtl;
  t.lang = lang;
  t.feats = s.feats;
  return t;
}

bool ftEngine::shapeWords(std::span<const char32_t> runes, const item& it, const segment& s, hb_script_t script,
                          const std::string& lang, int64_t origin, std::vector<runGlyph>& glyphs,
                          std::vector<uint8_t>& cut, wordRun* into) {
  if (!shortcuts_ || static_cast<size_t>(it.end - it.start) < kWordRunRunes) return false;
  // The run is cut where a space meets a rune that is no space, unless that rune would join
  // the space's cluster.
  std::vector<int64_t>& bounds = wordBounds_;
  bounds.clear();
  bounds.push_back(it.start);
  for (int64_t i = it.start + 1; i < it.end; ++i) {
    const bool space = runes[static_cast<size_t>(i)] == U' ';
    if (space == (runes[static_cast<size_t>(i - 1)] == U' ')) continue;
    if (!space && !startsWord(runes[static_cast<size_t>(i)])) continue;
    bounds.push_back(i);
  }
  bounds.push_back(it.end);
  if (bounds.size() < kWordRunPieces + 1 || !wordsApart(*it.face, script)) return false;

  const bool rtl = it.level & 1;
  const float k = s.size / static_cast<float>(it.face->upem);
  wordTable* table = &wordsOf(it, s, script, lang);
  // A word's glyphs at this scale, made from the pool's as the words were shaped.
  auto scaledOf = [&](const wordGlyph& w) {
    runGlyph gl;
    gl.ID = w.ID;
    gl.X = static_cast<float>(w.X) * k;
    gl.Y = -static_cast<float>(w.Y) * k;
    gl.Advance = static_cast<float>(w.Advance) * k;
    gl.Cluster = static_cast<int32_t>(w.Cluster);
    return gl;
  };
  auto sizeOf = [&]() {
    auto found = std::find_if(table->sizes.begin(), table->sizes.end(),
                              [&](const wordTable::scaled& z) { return z.k == k; });
    if (found == table->sizes.end() && table->sizes.size() >= kWordSizesKept) {
      // The scale made first gives way: text whose size changes from frame to frame
      // does not keep a copy of the words for every size it passed.
      table->sizes.erase(table->sizes.begin());
      found = table->sizes.end();
    }
    wordTable::scaled& z = found != table->sizes.end() ? *found : table->sizes.emplace_back();
    z.k = k;
    z.glyphs.reserve(table->pool.size());
    for (size_t g = z.glyphs.size(); g < table->pool.size(); ++g) z.glyphs.push_back(scaledOf(table->pool[g]));
    return &z;
  };
  wordTable::scaled* sized = sizeOf();
  // With `into`: per glyph of the pool that starts a word, that word's number in `into`, so
  // that each word is added once (emptied with the pool).
  std::vector<uint32_t> local;
  auto place = [&](const wordGlyph& w, int64_t at) {
    runGlyph& gl = glyphs.emplace_back(scaledOf(w));
    gl.Cluster = static_cast<int32_t>(at + static_cast<int64_t>(w.Cluster) - origin);
    cut.push_back(w.cut);
  };
  // Shapes runes [a, b) into buf_ with the runes around them as context, as HarfBuzz would
  // see them in the whole run, and calls f with each glyph.
  auto shapeAlone = [&](int64_t a, int64_t b, auto&& f) {
    const unsigned count = shapeRange(runes, a, b, it, s, script, lang);
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf_, nullptr);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf_, nullptr);
    for (unsigned g = 0; g < count; ++g) {
      wordGlyph w;
      w.ID = info[g].codepoint;
      w.X = pos[g].x_offset;
      w.Y = pos[g].y_offset;
      w.Advance = pos[g].x_advance;
      w.Cluster = static_cast<uint32_t>(info[g].cluster - static_cast<uint32_t>(a));
      w.cut = cutsBefore(info[g]);
      f(w);
    }
  };
  const size_t pieces = bounds.size() - 1;
  if (into != nullptr) {
    into->pieces.reserve(into->pieces.size() + pieces);
  } else {
    glyphs.reserve(glyphs.size() + static_cast<size_t>(it.end - it.start));
    cut.reserve(cut.size() + static_cast<size_t>(it.end - it.start));
  }
  std::vector<runGlyph> alone;
  std::vector<uint8_t> aloneCut;
  for (size_t p = 0; p < pieces; ++p) {
    // A right-to-left run's glyphs come in visual order: its last word first.
    const size_t q = rtl ? pieces - 1 - p : p;
    const int64_t a = bounds[q], b = bounds[q + 1];
    // The first and last pieces see the runes around the run, which are not spaces: they are
    // shaped in place and not kept.
    if (q == 0 || q + 1 == pieces || static_cast<size_t>(b - a) > kWordRunesKept) {
      if (into != nullptr) {
        alone.clear();
        aloneCut.clear();
        shapeAlone(a, b, [&](const wordGlyph& w) {
          alone.push_back(scaledOf(w));
          aloneCut.push_back(w.cut);
        });
        into->pieces.push_back({a, into->add(alone.data(), aloneCut.data(), alone.size(), b - a)});
        continue;
      }
      shapeAlone(a, b, [&](const wordGlyph& w) { place(w, a); });
      continue;
    }
    const std::u32string_view word(runes.data() + a, static_cast<size_t>(b - a));
    std::pair<uint32_t, uint32_t>* one = nullptr;
    std::pair<uint32_t, uint32_t> known{0, 0};  // the word's glyphs in the pool
    if (word.size() == 1 && word[0] < 0x80) {
      one = &table->ascii[word[0]];
      known = *one;
    }
    if (known.second > 0) {
      ++wordsReused_;
    } else if (auto found = table->words.find(word); found != table->words.end()) {
      ++wordsReused_;
      known = found->second;
    } else {
      if (wordsKept_ >= kWordsKept || wordGlyphsKept_ >= kWordGlyphsKept) {
        for (wordTable& t : words_) {
          t.words.clear();
          std::vector<wordGlyph>().swap(t.pool);
          std::vector<wordTable::scaled>().swap(t.sizes);
          std::vector<uint8_t>().swap(t.cuts);
          t.ascii = {};
        }
        wordsKept_ = wordGlyphsKept_ = 0;
        sized = sizeOf();
        local.clear();
      }
      const uint32_t first = static_cast<uint32_t>(table->pool.size());
      shapeAlone(a, b, [&](const wordGlyph& w) {
        table->pool.push_back(w);
        table->cuts.push_back(w.cut);
        sized->glyphs.push_back(scaledOf(w));
      });
      const uint32_t count = static_cast<uint32_t>(table->pool.size()) - first;
      known = {first, count};
      table->words.emplace(std::u32string(word), known);
      ++wordsKept_;
      wordGlyphsKept_ += count;
    }
    if (one != nullptr) *one = known;
    if (into != nullptr) {
      if (local.size() <= known.first) local.resize(std::max<size_t>(table->pool.size(), known.first + 1), UINT32_MAX);
      uint32_t& id = local[known.first];
      if (id == UINT32_MAX) {
        id = into->add(sized->glyphs.data() + known.first, table->cuts.data() + known.first, known.second, b - a);
      }
      into->pieces.push_back({a, id});
      continue;
    }
    // The word's glyphs at this scale, moved to where it stands.
    const runGlyph* from = sized->glyphs.data() + known.first;
    const uint8_t* cuts = table->cuts.data() + known.first;
    const auto off = static_cast<int32_t>(a - origin);
    for (uint32_t g = 0; g < known.second; ++g) {
      runGlyph gl = from[g];
      gl.Cluster += off;
      glyphs.push_back(gl);
      cut.push_back(cuts[g]);
    }
  }
  return true;
}

size_t ftEngine::shapeItem(std::span<const char32_t> runes, item& it, const segment& s, const std::string& lang,
                           item* was, int64_t wasUpTo, bool keepLong, wordRun* words) {
  const bool rtl = it.level & 1;
  const size_t len = static_cast<size_t>(it.end - it.start);
  const float k = s.size / static_cast<float>(it.face->upem);
  // A run grown from the memo's at the same place reads on for its script from where that one's
  // reading stopped, within the runes the two share: a long run of signs and digits has no
  // rune with a script of its own, and would be read whole in every layout.
  int64_t readFrom = it.start;
  it.script = HB_SCRIPT_INVALID;
  if (was != nullptr && was->start == it.start && was->scriptRead > it.start) {
    const int64_t common = std::min({was->end, it.end, wasUpTo});
    if (was->script != HB_SCRIPT_INVALID && was->scriptRead <= common) {
      it.script = was->script;
      it.scriptRead = was->scriptRead;
    } else {
      readFrom = std::max(it.start, std::min(was->scriptRead, common));
    }
  }
  if (it.script == HB_SCRIPT_INVALID) it.script = firstScript(runes, readFrom, it.end, &it.scriptRead);
  const hb_script_t script = it.script;
  // HarfBuzz's glyphs [0, count) of buf_ as glyphs of the run, clusters made relative to base.
  auto take = [&](std::vector<runGlyph>& glyphs, std::vector<uint8_t>& cut, unsigned count, int64_t base) {
    hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf_, nullptr);
    hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf_, nullptr);
    for (unsigned g = 0; g < count; ++g) {
      runGlyph& gl = glyphs.emplace_back();
      gl.ID = info[g].codepoint;
      gl.X = static_cast<float>(pos[g].x_offset) * k;
      gl.Y = -static_cast<float>(pos[g].y_offset) * k;
      gl.Advance = static_cast<float>(pos[g].x_advance) * k;
      gl.Cluster = static_cast<int32_t>(static_cast<int64_t>(info[g].cluster) - base);
      cut.push_back(cutsBefore(info[g]));
    }
  };

  // A run that grew from the memo's run at the same place keeps that run's glyphs before the
  // last place, ahead of the text the two share, where HarfBuzz lets the text be cut, as long
  // as the rest shaped alone may be joined there too (its first glyph says so); else it tries
  // an earlier place. The glyphs kept carry their letter spacing already.
  if (was != nullptr && !rtl && was->cut.size() == was->glyphs.size()) {
    const int64_t common = std::min({was->end, it.end, wasUpTo});
    size_t g = was->glyphs.size();
    for (int tries = 0; tries < 4; ++tries) {
      // Glyphs of a left-to-right run come in cluster order; the cut falls before glyph g.
      int64_t c = -1;
      while (g-- > 1) {
        const int64_t at = was->glyphs[g].Cluster;
        if (at < common && was->cut[g] && was->glyphs[g - 1].Cluster != at) {
          c = at;
          break;
        }
      }
      if (c < 0) break;
      const unsigned count = shapeRange(runes, c, it.end, it, s, script, lang);
      hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf_, nullptr);
      if (count == 0 || static_cast<int64_t>(info[0].cluster) != c || !cutsBefore(info[0])) continue;
      it.glyphs = std::move(was->glyphs);
      it.cut = std::move(was->cut);
      it.glyphs.resize(g);
      it.cut.resize(g);
      // Room for a quarter more: a run that grows by a word a frame is not moved whole each time.
      if (it.glyphs.capacity() < g + count) it.glyphs.reserve(g + count + g / 4);
      if (it.cut.capacity() < g + count) it.cut.reserve(g + count + g / 4);
      take(it.glyphs, it.cut, count, 0);
      return g;
    }
  }

  // A long run not kept, shaped word by word into the paragraph's words, looks for no run
  // shaped earlier: it would give the same glyphs.
  if (len > kLongRunes && !keepLong && words != nullptr) {
    std::vector<runGlyph> none;
    std::vector<uint8_t> noCut;
    if (shapeWords(runes, it, s, script, lang, 0, none, noCut, words)) {
      it.glyphs.clear();
      it.cut.clear();
      it.inWords = true;
      return 0;
    }
  }

  const std::u32string_view text(runes.data() + it.start, len);
  const size_t ahead = std::min<size_t>(static_cast<size_t>(it.start), kContextRunes);
  const std::u32string_view before(runes.data() + it.start - ahead, ahead);
  const size_t behind = std::min<size_t>(runes.size() - static_cast<size_t>(it.end), kContextRunes);
  const std::u32string_view after(runes.data() + it.end, behind);
  auto sameFeats = [&](const shapedItem& e) {
    return e.feats.size() == s.feats.size() &&
           std::equal(e.feats.begin(), e.feats.end(), s.feats.begin(), [](const hb_feature_t& a, const hb_feature_t& b) {
             return a.tag == b.tag && a.value == b.value && a.start == b.start && a.end == b.end;
           });
  };
  auto same = [&](const shapedItem& e) {
    return e.face == it.face && e.size == s.size && e.rtl == rtl && e.lang == lang && e.before == before &&
           sameFeats(e);
  };
  auto finish = [&](const shapedItem& e) {
    it.glyphs = e.glyphs;
    it.cut = e.cut;
    for (runGlyph& gl : it.glyphs) gl.Cluster += static_cast<int32_t>(it.start);
  };
  size_t hash = std::hash<std::u32string_view>{}(text);
  hashMix(hash, std::hash<const void*>{}(it.face));
  hashMix(hash, std::bit_cast<uint32_t>(s.size));
  hashMix(hash, rtl);
  hashMix(hash, std::hash<std::string>{}(lang));
  hashMix(hash, std::hash<std::u32string_view>{}(before));
  hashMix(hash, std::hash<std::u32string_view>{}(after));
  for (const hb_feature_t& f : s.feats) hashMix(hash, (size_t{f.tag} << 32) ^ f.value);

  for (shapedItem& e : shaped_) {
    if (e.hash != hash || e.text != text || e.after != after || !same(e)) continue;
    e.used = ++shapedClock_;
    finish(e);
    return 0;
  }

  // The earlier run that shares the longest start with this one, and the last place in that
  // start, well ahead of where the two differ, where HarfBuzz says the text may be cut: glyphs
  // before it are kept if the rest, shaped alone, may be joined there too.
  shapedItem* from = nullptr;
  size_t keep = 0, cutAt = 0;  // glyphs kept, and the rune they end at
  if (!rtl && len >= kReuseRunes) {
    for (shapedItem& e : shaped_) {
      if (e.text.size() < kReuseRunes || !same(e)) continue;
      const size_t common = static_cast<size_t>(
          std::mismatch(e.text.begin(), e.text.end(), text.begin(), text.end()).first - e.text.begin());
      if (common < kReuseRunes) continue;
      const int64_t limit = static_cast<int64_t>(common) - kReuseMargin;
      for (size_t g = e.glyphs.size(); g-- > 1;) {
        const int64_t c = e.glyphs[g].Cluster;
        if (c > limit) continue;
        if (!e.cut[g] || e.glyphs[g - 1].Cluster == c) continue;
        if (g > keep) {
          from = &e;
          keep = g;
          cutAt = static_cast<size_t>(c);
        }
        break;
      }
    }
  }
  unsigned count = 0;
  if (from != nullptr) {
    count = shapeRange(runes, it.start + static_cast<int64_t>(cutAt), it.end, it, s, script, lang);
    hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf_, nullptr);
    if (count == 0 || info[0].cluster != it.start + cutAt || !cutsBefore(info[0])) from = nullptr;
  }
  std::vector<runGlyph> glyphs;
  std::vector<uint8_t> cut;
  // A long run not kept among the shaped runs holds its clusters in the paragraph.
  const bool kept = !(len > kLongRunes && !keepLong);
  bool byWords = false;
  if (from == nullptr) {
    keep = 0;
    byWords = shapeWords(runes, it, s, script, lang, kept ? it.start : 0, glyphs, cut);
    if (!byWords) count = shapeRange(runes, it.start, it.end, it, s, script, lang);
  }
  if (!byWords) {
    glyphs.reserve(keep + count);
    cut.reserve(keep + count);
    if (from != nullptr) {
      glyphs.assign(from->glyphs.begin(), from->glyphs.begin() + static_cast<std::ptrdiff_t>(keep));
      cut.assign(from->cut.begin(), from->cut.begin() + static_cast<std::ptrdiff_t>(keep));
    }
    take(glyphs, cut, count, it.start);
  }
  if (!kept) {
    if (!byWords) {
      for (runGlyph& gl : glyphs) gl.Cluster += static_cast<int32_t>(it.start);
    }
    it.glyphs = std::move(glyphs);
    it.cut = std::move(cut);
    return 0;
  }

  // Kept in place of the run it grew from, else of the least recently used.
  shapedItem* slot = from;
  if (slot == nullptr && shaped_.size() < kShapedItems) slot = &shaped_.emplace_back();
  if (slot == nullptr)
    slot = &*std::min_element(shaped_.begin(), shaped_.end(),
                              [](const shapedItem& a, const shapedItem& b) { return a.used < b.used; });
  slot->hash = hash;
  slot->face = it.face;
  slot->size = s.size;
  slot->rtl = rtl;
  slot->feats = s.feats;
  slot->lang = lang;
  slot->before.assign(before);
  slot->after.assign(after);
  slot->text.assign(text);
  slot->glyphs = std::move(glyphs);
  slot->cut = std::move(cut);
  slot->used = ++shapedClock_;
  finish(*slot);
  return 0;
}

// ---- glyph ----

uint8_t halfUp(float v) { return static_cast<uint8_t>(std::clamp(std::floor(v + 0.5f), 0.0f, 255.0f)); }

bitmap ftEngine::glyph(const Font& f, uint32_t id, float scale, float phase, Shade, bool subpixel) {
  bitmap out;
  auto* face = static_cast<const ftFace*>(f.native.get());
  if (!face) return out;
  double px = static_cast<double>(f.Size) * static_cast<double>(scale);
  if (!(px > 0) || px > 4096) return out;
  FT_Face ft = face->ft;
  bool clear = subpixel && settings_.clearType && !settings_.aliased;
  double bitmapScale = 1;
  if (FT_IS_SCALABLE(ft)) {
    if (FT_Set_Char_Size(ft, 0, static_cast<FT_F26Dot6>(std::lround(px * 64)), 72, 72)) return out;
  } else if (FT_HAS_FIXED_SIZES(ft) && ft->num_fixed_sizes > 0) {
    // Bitmap-only (colour emoji) faces: the nearest strike at or above the size, scaled.
    int best = 0;
    for (int i = 1; i < ft->num_fixed_sizes; ++i) {
      double have = ft->available_sizes[best].y_ppem / 64.0, cand = ft->available_sizes[i].y_ppem / 64.0;
      if ((have < px && cand > have) || (cand >= px && cand < have)) best = i;
    }
    if (FT_Select_Size(ft, best)) return out;
    bitmapScale = px / (ft->available_sizes[best].y_ppem / 64.0);
  } else {
    return out;
  }
  FT_Vector delta{static_cast<FT_Pos>(std::lround(static_cast<double>(phase) * 64)), 0};
  FT_Set_Transform(ft, nullptr, &delta);
  FT_Int32 flags = FT_LOAD_NO_HINTING;
  if (face->color) {
    flags |= FT_LOAD_COLOR;
  } else {
    flags |= FT_LOAD_NO_BITMAP;
  }
  if (settings_.aliased) flags = FT_LOAD_TARGET_MONO | (face->color ? FT_LOAD_COLOR : 0);
  FT_Error e = FT_Load_Glyph(ft, id, flags);
  FT_GlyphSlot slot = ft->glyph;
  if (!e && slot->format == FT_GLYPH_FORMAT_OUTLINE && slot->outline.n_contours == 0) {
    FT_Set_Transform(ft, nullptr, nullptr);
    return out;  // a space: the filters of some modes would still pad it to a blank pixel
  }
  if (!e && slot->format != FT_GLYPH_FORMAT_BITMAP) {
    FT_Render_Mode mode = settings_.aliased ? FT_RENDER_MODE_MONO : clear ? FT_RENDER_MODE_LCD : FT_RENDER_MODE_NORMAL;
    e = FT_Render_Glyph(slot, mode);
  }
  FT_Set_Transform(ft, nullptr, nullptr);
  if (e) return out;
  const FT_Bitmap& bm = slot->bitmap;
  int w = static_cast<int>(bm.width), h = static_cast<int>(bm.rows);
  if (w <= 0 || h <= 0) return out;
  out.left = slot->bitmap_left;
  out.top = -slot->bitmap_top;
  auto row = [&](int y) { return bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch; };
  switch (bm.pixel_mode) {
    case FT_PIXEL_MODE_GRAY:
      out.w = w;
      out.h = h;
      out.pix.resize(static_cast<size_t>(w * h));
      for (int y = 0; y < h; ++y) std::copy(row(y), row(y) + w, out.pix.begin() + y * w);
      break;
    case FT_PIXEL_MODE_MONO:
      out.w = w;
      out.h = h;
      out.pix.resize(static_cast<size_t>(w * h));
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) out.pix[static_cast<size_t>(y * w + x)] = (row(y)[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
      }
      break;
    case FT_PIXEL_MODE_LCD: {
      out.w = w / 3;
      out.h = h;
      if (out.w <= 0) return bitmap{};
      out.subpixel = true;
      out.pix.resize(static_cast<size_t>(out.w * h * 4));
      float level = std::clamp(settings_.clearLevel, 0.0f, 1.0f);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < out.w; ++x) {
          const uint8_t* p = row(y) + x * 3;
          float c[3] = {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
          if (settings_.bgr) std::swap(c[0], c[2]);
          float m = (c[0] + c[1] + c[2]) / 3;
          uint8_t* o = &out.pix[static_cast<size_t>((y * out.w + x) * 4)];
          for (int k = 0; k < 3; ++k) o[k] = halfUp(m + (c[k] - m) * level);
          o[3] = halfUp(m);
        }
      }
      break;
    }
    case FT_PIXEL_MODE_BGRA: {
      // Premultiplied BGRA to premultiplied RGBA, scaled with a box filter for strikes.
      int ow = std::max(1, static_cast<int>(std::lround(w * bitmapScale)));
      int oh = std::max(1, static_cast<int>(std::lround(h * bitmapScale)));
      out.w = ow;
      out.h = oh;
      out.color = true;
      out.left = static_cast<int>(std::lround(slot->bitmap_left * bitmapScale));
      out.top = -static_cast<int>(std::lround(slot->bitmap_top * bitmapScale));
      out.pix.resize(static_cast<size_t>(ow * oh * 4));
      for (int y = 0; y < oh; ++y) {
        int y0 = y * h / oh, y1 = std::max(y0 + 1, (y + 1) * h / oh);
        for (int x = 0; x < ow; ++x) {
          int x0 = x * w / ow, x1 = std::max(x0 + 1, (x + 1) * w / ow);
          uint32_t sum[4] = {0, 0, 0, 0}, cnt = 0;
          for (int sy = y0; sy < y1; ++sy) {
            for (int sx = x0; sx < x1; ++sx) {
              const uint8_t* p = row(sy) + sx * 4;
              sum[0] += p[2];
              sum[1] += p[1];
              sum[2] += p[0];
              sum[3] += p[3];
              ++cnt;
            }
          }
          uint8_t* o = &out.pix[static_cast<size_t>((y * ow + x) * 4)];
          for (int k = 0; k < 4; ++k) o[k] = static_cast<uint8_t>((sum[k] + cnt / 2) / cnt);
        }
      }
      break;
    }
    default:
      return bitmap{};
  }
  return out;
}

}  // namespace

namespace {

// The settings a plain pattern gets from the configuration. Always from a configuration of
// our own: asking fontconfig's default one would load the files and fonts a second time and
// keep that copy for the life of the process.
ftSettings settingsOf(FcConfig* cfg) {
  ftSettings s;
  FcPattern* p = FcPatternCreate();
  FcConfigSubstitute(cfg, p, FcMatchPattern);
  FcDefaultSubstitute(p);
  FcBool aa = FcTrue;
  if (FcPatternGetBool(p, FC_ANTIALIAS, 0, &aa) == FcResultMatch) s.aliased = !aa;
  int rgba = FC_RGBA_UNKNOWN;
  if (FcPatternGetInteger(p, FC_RGBA, 0, &rgba) == FcResultMatch) {
    s.clearType = !s.aliased && (rgba == FC_RGBA_RGB || rgba == FC_RGBA_BGR);
    s.bgr = rgba == FC_RGBA_BGR;
  }
  FcPatternDestroy(p);
  return s;
}

// The engine over `cfg`, which it owns from here on; cfg may be null only with answers that
// hold, which are then written back to answersPath as they grow.
base::Result<std::unique_ptr<engine>> startFreeType(FcConfig* cfg, const ftSettings& settings, fcAnswers answers = {},
                                                    std::string answersPath = {}) {
  if (!cfg && answersPath.empty()) return base::Error("fontconfig failed to load its configuration");
  FT_Library lib = nullptr;
  if (FT_Error e = FT_Init_FreeType(&lib)) {
    if (cfg) FcConfigDestroy(cfg);
    return base::Error("FreeType failed to start (error " + std::to_string(e) + ")");
  }
  FT_Library_SetLcdFilter(lib, FT_LCD_FILTER_DEFAULT);
  std::shared_ptr<FT_LibraryRec_> shared(lib, [](FT_Library l) { FT_Done_FreeType(l); });
  return std::unique_ptr<engine>(
      std::make_unique<ftEngine>(std::move(shared), cfg, settings, std::move(answers), std::move(answersPath)));
}

// The answers file of this program in the user's cache folder; empty when there is none.
std::string defaultAnswersPath() {
  base::Result<std::string> dir = base::os::UserCacheDir();
  base::Result<std::string> exe = base::os::Executable();
  if (!dir.Ok() || !exe.Ok() || dir->empty()) return "";
  return *dir + "/kivo/font-answers-" + base::filepath::Base(*exe);
}

}  // namespace

ftSettings systemSettings() {
  FcConfig* cfg = FcInitLoadConfigAndFonts();
  if (!cfg) return ftSettings{};
  ftSettings s = settingsOf(cfg);
  FcConfigDestroy(cfg);
  return s;
}

base::Result<std::unique_ptr<engine>> newFreeType(const ftSettings& settings) {
  return startFreeType(FcInitLoadConfigAndFonts(), settings);
}

base::Result<std::unique_ptr<engine>> newKeptFreeType(const std::string& answersPath) {
  if (std::optional<fcAnswers> kept = readAnswers(answersPath)) {
    const ftSettings settings = kept->settings;
    return startFreeType(nullptr, settings, std::move(*kept), answersPath);
  }
  FcConfig* cfg = FcInitLoadConfigAndFonts();
  if (!cfg) return base::Error("fontconfig failed to load its configuration");
  fcAnswers fresh;
  fresh.inputs = fontconfigInputs();
  for (const std::string& p : configPaths(cfg)) fresh.stamps.push_back(stampOf(p));
  fresh.settings = settingsOf(cfg);
  fresh.dirty = true;
  const ftSettings settings = fresh.settings;
  return startFreeType(cfg, settings, std::move(fresh), answersPath);
}

bool ftConfigLoaded(engine& e) {
  auto* ft = dynamic_cast<ftEngine*>(&e);
  return ft != nullptr && ft->configLoaded();
}

void ftSetShortcuts(engine& e, bool on) {
  if (auto* ft = dynamic_cast<ftEngine*>(&e)) ft->setShortcuts(on);
}

size_t ftWordsReused(engine& e) {
  auto* ft = dynamic_cast<ftEngine*>(&e);
  return ft != nullptr ? ft->wordsReused() : 0;
}

std::string ftFaceFile(const Font& f) {
  const auto* face = static_cast<const ftFace*>(f.native.get());
  if (!face || !face->ft) return "";
  return face->path + "#" + std::to_string(face->ft->face_index);
}

base::Result<std::unique_ptr<engine>> newPlatformEngine() { return newKeptFreeType(defaultAnswersPath()); }

}  // namespace kivo::text
