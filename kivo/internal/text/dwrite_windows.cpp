// The Windows text engine on DirectWrite.
//
// Contents:
//   loading   - dwrite.dll from the system folder, the factory, the system collection
//   families  - family lists, generic families, text formats, the fallback chain, faces,
//               sized Font records, thin fonts
//   shape     - a text layout per paragraph, read back through a text renderer of our own;
//               inline objects
//   render    - rendering settings, subpixel phases, glyph images (grayscale, ClearType,
//               colour layers), decorations
//
// All of it runs under the text system's lock. DirectWrite is reached through its COM
// interfaces; the drawing callbacks write into a buffer handed over as the drawing context.
#include <windows.h>

#include <dwrite_3.h>
#include <wrl/client.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <unordered_map>

#include "base/unicode.h"
#include "base/utf8.h"
#include "kivo/internal/scene/text_contrast.h"
#include "kivo/internal/text/engine.h"

namespace kivo::text {
namespace {

using Microsoft::WRL::ComPtr;

// ---- loading ----

std::wstring wide(std::string_view s) {
  // wchar_t has 16 bits on Windows, so the UTF-16 units are copied one to one and surrogate pairs
  // stay intact.
  std::u16string u = utf16z(s);
  return std::wstring(u.begin(), u.end());
}

// On success n is the length without the terminating zero. A larger n than the buffer is the size
// that would have been needed, with nothing usable in buf, so it takes the fixed path just as a
// failure does.
std::wstring systemFolder() {
  wchar_t buf[260];
  UINT n = GetSystemDirectoryW(buf, 260);
  if (n == 0 || n > 260) return L"C:\\Windows\\System32";
  return std::wstring(buf, n);
}

// A procedure of a library loaded by full path from the system folder, never from the
// program's folder or the search path.
void* systemProc(const wchar_t* dll, const char* name) {
  // The module is not freed: the returned pointer is valid only while the library stays loaded,
  // and dwrite.dll has to stay for as long as any of its COM objects is in use. Null means that
  // either the library or the procedure was not found.
  HMODULE m = LoadLibraryExW((systemFolder() + L"\\" + dll).c_str(), nullptr, 0);
  return m ? reinterpret_cast<void*>(GetProcAddress(m, name)) : nullptr;
}

using createFactoryFn = HRESULT(WINAPI*)(DWRITE_FACTORY_TYPE, REFIID, IUnknown**);
using localeFn = int(WINAPI*)(LPWSTR, int);
using spiFn = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT);

// Builds the error text for start, for instance "DWriteCreateFactory failed (HRESULT 0x80004002)".
// snprintf cuts a longer text to the buffer and still terminates it.
std::string hresult(const char* what, HRESULT hr) {
  char buf[96];
  snprintf(buf, sizeof buf, "%s failed (HRESULT %#08lx)", what, static_cast<unsigned long>(hr));
  return buf;
}

// ---- records ----

struct dwFace {
  // What Font::native points to on this platform. The ComPtr holds a reference, so the face lives
  // as long as any Font made from it; fontOf stores it and faceOf casts it back.
  ComPtr<IDWriteFontFace> face;
};

// A copy of one drawn glyph run. pos, n and the indices of clusters count UTF-16 units, not runes;
// clusters gives for each unit of the run the first glyph of its cluster. shape turns all of it
// into rune indices.
struct dwRun {
  ComPtr<IDWriteFontFace> face;
  float size = 0;
  bool rtl = false;
  uint32_t pos = 0, n = 0;
  std::vector<uint16_t> glyphs;
  std::vector<float> advances;
  std::vector<DWRITE_GLYPH_OFFSET> offsets;
  std::vector<uint16_t> clusters;
  float originX = 0;  // used only where hit testing is unavailable
};

// What a Draw call collects. shape passes its address as the drawing context, and the callbacks
// cast the context back to this type, so nothing else may be passed with this renderer.
struct drawn {
  std::vector<dwRun> runs;
  std::map<const IDWriteInlineObject*, float> objects;  // origin x of each inline object
};

// The renderer that DirectWrite draws a layout into: it only copies the glyph runs.
class textRenderer final : public IDWriteTextRenderer {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // The three interfaces form a single inheritance chain, so the same pointer serves each of
    // them. No reference is taken, since this object is not counted.
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IDWritePixelSnapping) || iid == __uuidof(IDWriteTextRenderer)) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The only instance is the static one in renderer(), so counting is pointless and Release must
  // not delete it.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  // With snapping disabled, an identity transform and one pixel per unit, DirectWrite reports run
  // origins in unrounded layout units. Rounding here would shift glyphs against the advances that
  // shape adds up.
  HRESULT STDMETHODCALLTYPE IsPixelSnappingDisabled(void*, WINBOOL* disabled) override {
    *disabled = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCurrentTransform(void*, DWRITE_MATRIX* m) override {
    *m = DWRITE_MATRIX{1, 0, 0, 1, 0, 0};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPixelsPerDip(void*, FLOAT* p) override {
    *p = 1;
    return S_OK;
  }
  // The arrays behind run and desc belong to DirectWrite and are only valid during the call, so
  // they are copied; the ComPtr takes its own reference to the face. The vertical position is
  // ignored, as shape uses only horizontal ones.
  HRESULT STDMETHODCALLTYPE DrawGlyphRun(void* ctx, FLOAT x, FLOAT, DWRITE_MEASURING_MODE, const DWRITE_GLYPH_RUN* run,
                                         const DWRITE_GLYPH_RUN_DESCRIPTION* desc, IUnknown*) override {
    auto* d = static_cast<drawn*>(ctx);
    dwRun r;
    r.face = run->fontFace;
    r.size = run->fontEmSize;
    // Odd bidi levels run right to left, even ones left to right.
    r.rtl = run->bidiLevel & 1;
    r.originX = x;
    uint32_t g = run->glyphCount;
    if (run->glyphIndices) r.glyphs.assign(run->glyphIndices, run->glyphIndices + g);
    if (run->glyphAdvances) r.advances.assign(run->glyphAdvances, run->glyphAdvances + g);
    if (run->glyphOffsets) r.offsets.assign(run->glyphOffsets, run->glyphOffsets + g);
    // shape reads an advance for every glyph without a check, so absent advances become zeros.
    // Offsets may stay empty, which shape tests for.
    r.advances.resize(r.glyphs.size(), 0);
    if (desc) {
      r.pos = desc->textPosition;
      r.n = desc->stringLength;
      if (desc->clusterMap) r.clusters.assign(desc->clusterMap, desc->clusterMap + desc->stringLength);
    }
    d->runs.push_back(std::move(r));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DrawUnderline(void*, FLOAT, FLOAT, const DWRITE_UNDERLINE*, IUnknown*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DrawStrikethrough(void*, FLOAT, FLOAT, const DWRITE_STRIKETHROUGH*, IUnknown*) override {
    return S_OK;
  }
  // Keyed by the object's address, which shape knows from objects_. The value is needed only where
  // hit testing fails.
  HRESULT STDMETHODCALLTYPE DrawInlineObject(void* ctx, FLOAT x, FLOAT, IDWriteInlineObject* obj, WINBOOL, WINBOOL,
                                             IUnknown*) override {
    static_cast<drawn*>(ctx)->objects[obj] = x;
    return S_OK;
  }
};

textRenderer& renderer() {
  static textRenderer r;
  return r;
}

// A box reserved in the text: it stands on the baseline and never breaks a line by itself.
class dwObject final : public IDWriteInlineObject {
 public:
  dwObject(float w, float h) : w_(w), h_(h) {}
  // Like the renderer, the object hands itself out without counting. objects_ owns it through a
  // unique_ptr, so a Release that deleted it would free it twice.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IDWriteInlineObject)) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }  // the engine owns the objects
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Draw(void*, IDWriteTextRenderer*, FLOAT, FLOAT, WINBOOL, WINBOOL, IUnknown*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMetrics(DWRITE_INLINE_OBJECT_METRICS* m) override {
    m->width = w_;
    m->height = h_;
    // A baseline equal to the height puts the whole box above the text baseline; an object 20 high
    // adds 20 to the ascent side and nothing below.
    m->baseline = h_;
    m->supportsSideways = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetOverhangMetrics(DWRITE_OVERHANG_METRICS* o) override {
    *o = DWRITE_OVERHANG_METRICS{0, 0, 0, 0};
    return S_OK;
  }
  // Neutral on both sides leaves the decision to the text around the object, so a line may still
  // break next to it if a neighbour allows that.
  HRESULT STDMETHODCALLTYPE GetBreakConditions(DWRITE_BREAK_CONDITION* before, DWRITE_BREAK_CONDITION* after) override {
    *before = DWRITE_BREAK_CONDITION_NEUTRAL;
    *after = DWRITE_BREAK_CONDITION_NEUTRAL;
    return S_OK;
  }

 private:
  float w_, h_;
};

// Compared letter for letter with the English family name in isThin, so spelling and case have to
// match what DirectWrite reports.
const char* const kThinFamilies[] = {"Courier New",      "Rod", "Rod Transparent", "Miriam Fixed",
                                     "Fixed Miriam Transparent", "Simplified Arabic Fixed"};

// Both the list as written and the family it resolves to are part of the key: two lists can
// resolve to the same family and still need different fallback chains. tie() returns references to
// the members, so its result must not outlive the key.
struct formatKey {
  std::string list, family;
  int weight;
  bool italic;
  float size;
  std::string lang;
  auto tie() const { return std::tie(list, family, weight, italic, size, lang); }
  bool operator<(const formatKey& o) const { return tie() < o.tie(); }
};

// One colour layer of a glyph: r is its place in pixels relative to the glyph origin, and alpha
// holds one coverage byte per pixel, row by row, each row r.right - r.left long.
struct layer {
  RECT r;
  std::vector<uint8_t> alpha;
  DWRITE_COLOR_F color;
};

// start must succeed before any other call, since the methods use factory_ and system_ unchecked.
// factory2_ and factory3_ may be null on older systems and are tested at each use. The caches are
// filled on demand; a cached Font keeps its face alive. Render settings are read once, on the
// first glyph, positions or textParams call.
class dwrite final : public engine, public fontForgetter {
 public:
  base::Status start();

  float baseline(float y) override { return roundHalfAway(y); }
  std::vector<Stroke> decorate(const decoRange& d) override { return fontDecorations(d); }
  bool join() override { return false; }
  void resetScratch() override { scratch_.resetScratch(); }
  std::shared_ptr<const Font> font(const Style& s) override;
  std::vector<shapedLine> shape(std::span<const char32_t> runes, const Style& style, std::span<const Span> spans,
                                float width, bool rtl, bool keepWords) override;
  bitmap glyph(const Font& f, uint32_t id, float scale, float phase, Shade shade, bool subpixel) override;
  std::pair<int, bool> positions(const Font& f, float scale, bool subpixel) override;
  std::pair<scene::TextParams, bool> textParams() override;
  int fontCount() override { return static_cast<int>(fonts_.size()); }
  void forgetFonts() override { fonts_.clear(); }

 private:
  bool hasSystem(const std::string& name);
  std::string family(std::string_view list);
  std::wstring localeName(const std::string& tag) { return tag.empty() ? locale_ : wide(tag); }
  IDWriteTextFormat* format(const Style& s);
  IDWriteFontFallback* fallback(const std::string& list);
  ComPtr<IDWriteFontFace> matchFace(const std::string& family, int weight, bool italic);
  std::shared_ptr<const Font> fontOf(IDWriteFontFace* face, float size);
  bool isThin(IDWriteFontFace* face);
  void typeset(IDWriteTextLayout* layout, std::span<const Span> spans, std::span<const char32_t> runes,
               const Style& style, const std::vector<uint32_t>& offsets);
  void spacing(IDWriteTextLayout* layout, DWRITE_TEXT_RANGE r, float s);
  void typography(IDWriteTextLayout* layout, const std::string& text, DWRITE_TEXT_RANGE r);
  void settings();
  std::pair<int, int> mode(const Font& f, float scale);
  ComPtr<IDWriteGlyphRunAnalysis> analyzeAs(const DWRITE_GLYPH_RUN& run, int mode, int grid, bool clear, float x,
                                            float y, RECT* bounds);
  bool alpha(IDWriteGlyphRunAnalysis* a, const RECT& b, std::vector<uint8_t>* out);
  bool subpixels(IDWriteGlyphRunAnalysis* a, const RECT& b, std::vector<uint8_t>* out);
  bool isColor(IDWriteFontFace* face);
  bool colorGlyph(const DWRITE_GLYPH_RUN& run, float x, bitmap* out);

  ComPtr<IDWriteFactory> factory_;
  ComPtr<IDWriteFactory2> factory2_;
  ComPtr<IDWriteFactory3> factory3_;
  ComPtr<IDWriteFontCollection> system_;
  std::wstring locale_;
  shapeScratch scratch_;

  std::unordered_map<std::string, bool> exists_;
  std::map<formatKey, ComPtr<IDWriteTextFormat>> formats_;
  std::map<std::string, ComPtr<IDWriteFontFallback>> fallbacks_;
  std::map<std::tuple<std::string, int, bool>, ComPtr<IDWriteFontFace>> faces_;
  std::map<std::pair<IDWriteFontFace*, float>, std::shared_ptr<const Font>> fonts_;
  std::map<IDWriteFontFace*, bool> color_, thin_;
  // The layout made in shape refers to these objects without keeping them alive, so they have to
  // stay until it is released; typeset replaces them only once a new layout exists, when the
  // previous one is gone.
  std::vector<std::unique_ptr<dwObject>> objects_;

  bool settingsRead_ = false;
  ComPtr<IDWriteRenderingParams> params_;
  scene::TextParams text_;
  bool clearType_ = false, bgr_ = false, aliased_ = false;
  float clearLevel_ = 1;
  // Three coverage bytes per pixel for alpha and subpixels. It only grows, so only the first 3 * n
  // bytes belong to the current glyph.
  std::vector<uint8_t> scratch3_;
};

// Each failure that leaves the engine unusable returns an error naming the call; missing newer
// factories or a missing locale do not.
base::Status dwrite::start() {
  auto create = reinterpret_cast<createFactoryFn>(systemProc(L"dwrite.dll", "DWriteCreateFactory"));
  if (!create) return base::Error("dwrite.dll: DWriteCreateFactory not found");
  ComPtr<IUnknown> unk;
  HRESULT hr = create(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory), unk.GetAddressOf());
  if (FAILED(hr) || !unk) return base::Error(hresult("DWriteCreateFactory", hr));
  unk.As(&factory_);
  if (!factory_) return base::Error(hresult("DWriteCreateFactory", E_NOINTERFACE));
  // On a system without the newer interface As fails and leaves the pointer null, which the later
  // code takes as the sign to use the older calls.
  factory_.As(&factory2_);
  factory_.As(&factory3_);
  hr = factory_->GetSystemFontCollection(system_.GetAddressOf(), FALSE);
  if (FAILED(hr)) return base::Error(hresult("IDWriteFactory::GetSystemFontCollection", hr));
  locale_ = L"en-US";
  if (auto loc = reinterpret_cast<localeFn>(systemProc(L"kernel32.dll", "GetUserDefaultLocaleName"))) {
    wchar_t buf[85];
    int n = loc(buf, 85);
    // n counts the terminating zero, so "de-DE" comes back as 6 and five characters are kept. On
    // failure "en-US" stays.
    if (n > 0) locale_.assign(buf, static_cast<size_t>(n - 1));
  }
  return {};
}

// ---- families ----

bool dwrite::hasSystem(const std::string& name) {
  std::string key = base::unicode::ToLower(name);
  if (auto it = exists_.find(key); it != exists_.end()) return it->second;
  UINT32 index = 0;
  WINBOOL found = FALSE;
  bool ok = SUCCEEDED(system_->FindFamilyName(wide(name).c_str(), &index, &found)) && found;
  exists_[key] = ok;
  return ok;
}

std::string dwrite::family(std::string_view list) {
  return resolveFamily(list, [this](const std::string& name) { return hasSystem(name); });
}

// The returned pointer belongs to the cache and is valid until the entry goes, so a caller has to
// finish with it before asking for another format. A null result is not cached and is tried again
// on the next call.
IDWriteTextFormat* dwrite::format(const Style& s) {
  formatKey key{s.Family, family(s.Family), weight(s.Weight), s.Italic, FontSize(s.Size), s.Lang};
  if (auto it = formats_.find(key); it != formats_.end()) return it->second.Get();
  // The whole cache is dropped when it is full. That bounds it for programs that animate the font
  // size, where every size is a key of its own, and the formats in use are soon made again.
  if (formats_.size() >= 256) formats_.clear();
  ComPtr<IDWriteTextFormat> f;
  HRESULT hr = factory_->CreateTextFormat(wide(key.family).c_str(), system_.Get(),
                                          static_cast<DWRITE_FONT_WEIGHT>(key.weight),
                                          s.Italic ? DWRITE_FONT_STYLE_ITALIC : DWRITE_FONT_STYLE_NORMAL,
                                          DWRITE_FONT_STRETCH_NORMAL, key.size, localeName(s.Lang).c_str(),
                                          f.GetAddressOf());
  if (FAILED(hr) || !f) return nullptr;
  if (IDWriteFontFallback* fb = fallback(s.Family)) {
    // Without IDWriteTextFormat1 no custom chain can be set; the format then keeps DirectWrite's
    // own fallback, and the listed secondary families are not consulted.
    ComPtr<IDWriteTextFormat1> f1;
    if (SUCCEEDED(f.As(&f1))) f1->SetFontFallback(fb);
  }
  return (formats_[key] = f).Get();
}

IDWriteFontFallback* dwrite::fallback(const std::string& list) {
  if (auto it = fallbacks_.find(list); it != fallbacks_.end()) return it->second.Get();
  // The entry is made before anything can fail, so a list without a usable chain is remembered as
  // null and not worked out again. References into a std::map stay valid when other entries are
  // added.
  ComPtr<IDWriteFontFallback>& slot = fallbacks_[list];
  // True until the entry that supplies the main family is found. That one is already the format's
  // family and is left out of the chain; with "A, B, C" and A not installed, B is the main family
  // and only C becomes secondary.
  bool open = true;
  std::vector<std::wstring> secondary;
  for (const std::string& name : familyList(list)) {
    std::string g = generic(name);
    if (!g.empty()) {
      if (open) {
        open = !std::any_of(genericCandidates(g).begin(), genericCandidates(g).end(),
                            [&](const std::string& c) { return hasSystem(c); });
      }
      // A generic name can only supply the main family. Later in the list it adds nothing here,
      // since the system mappings appended at the end cover the rest.
      continue;
    }
    if (!hasSystem(name)) continue;
    if (open) {
      open = false;
      continue;
    }
    secondary.push_back(wide(name));
  }
  // With nothing to add, null is returned and the format stays with the default fallback.
  if (secondary.empty() || !factory2_) return nullptr;
  ComPtr<IDWriteFontFallbackBuilder> builder;
  if (FAILED(factory2_->CreateFontFallbackBuilder(builder.GetAddressOf()))) return nullptr;
  DWRITE_UNICODE_RANGE all{0, 0x10FFFF};
  // Each family is offered for all of Unicode, in list order. Mappings are appended, so the order
  // of these calls is the order of the chain.
  for (const std::wstring& fam : secondary) {
    const WCHAR* names[] = {fam.c_str()};
    builder->AddMapping(&all, 1, names, 1, system_.Get(), nullptr, nullptr, 1.0f);
  }
  ComPtr<IDWriteFontFallback> sys;
  // Goes last so that the listed families come before the system's choice. Without it, characters
  // that none of them contains would have no mapping in this chain.
  if (SUCCEEDED(factory2_->GetSystemFontFallback(sys.GetAddressOf())) && sys) builder->AddMappings(sys.Get());
  builder->CreateFontFallback(slot.GetAddressOf());
  return slot.Get();
}

// Returns null if the family is absent or any call fails. DirectWrite gives the closest font of
// the family, so the face may differ from the weight and slant asked for.
ComPtr<IDWriteFontFace> dwrite::matchFace(const std::string& fam, int w, bool italic) {
  ComPtr<IDWriteFontFace> face;
  UINT32 index = 0;
  WINBOOL found = FALSE;
  if (FAILED(system_->FindFamilyName(wide(fam).c_str(), &index, &found)) || !found) return face;
  ComPtr<IDWriteFontFamily> family;
  ComPtr<IDWriteFont> font;
  if (FAILED(system_->GetFontFamily(index, family.GetAddressOf()))) return face;
  if (FAILED(family->GetFirstMatchingFont(static_cast<DWRITE_FONT_WEIGHT>(w), DWRITE_FONT_STRETCH_NORMAL,
                                          italic ? DWRITE_FONT_STYLE_ITALIC : DWRITE_FONT_STYLE_NORMAL,
                                          font.GetAddressOf()))) {
    return face;
  }
  font->CreateFontFace(face.GetAddressOf());
  return face;
}

std::shared_ptr<const Font> dwrite::font(const Style& s) {
  auto key = std::make_tuple(family(s.Family), weight(s.Weight), s.Italic);
  auto it = faces_.find(key);
  // A null face is stored as well, so a family that cannot be matched costs one lookup and later
  // calls return at the test below.
  if (it == faces_.end()) it = faces_.emplace(key, matchFace(std::get<0>(key), std::get<1>(key), s.Italic)).first;
  if (!it->second) return nullptr;
  return fontOf(it->second.Get(), FontSize(s.Size));
}

// Falls back to the first name when there is no en-us entry, and to an empty string on failure,
// which matches no entry of kThinFamilies.
std::string englishName(IDWriteLocalizedStrings* names) {
  UINT32 index = 0;
  WINBOOL exists = FALSE;
  if (FAILED(names->FindLocaleName(L"en-us", &index, &exists)) || !exists) index = 0;
  UINT32 len = 0;
  if (FAILED(names->GetStringLength(index, &len))) return "";
  // GetStringLength leaves out the terminating zero but GetString writes it, so both the buffer
  // and the size passed need one more.
  std::vector<wchar_t> buf(len + 1);
  if (FAILED(names->GetString(index, buf.data(), len + 1))) return "";
  std::string out;
  for (size_t i = 0; i < len && buf[i]; ++i) {
    char32_t r = buf[i];
    if (r >= 0xD800 && r <= 0xDBFF && i + 1 < len) {
      // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
      // = 0x1F600. The extra ++i steps over the second half.
      r = 0x10000 + ((r - 0xD800) << 10) + (static_cast<char32_t>(buf[i + 1]) - 0xDC00);
      ++i;
    }
    base::utf8::AppendRune(out, r);
  }
  return out;
}

// A face that is not in the system collection makes the first lookup fail and counts as not thin.
// The answer is cached per face, because the lookup takes several COM calls.
bool dwrite::isThin(IDWriteFontFace* face) {
  if (auto it = thin_.find(face); it != thin_.end()) return it->second;
  bool thin = false;
  ComPtr<IDWriteFont> font;
  ComPtr<IDWriteFontFamily> fam;
  ComPtr<IDWriteLocalizedStrings> names;
  if (SUCCEEDED(system_->GetFontFromFontFace(face, font.GetAddressOf())) &&
      SUCCEEDED(font->GetFontFamily(fam.GetAddressOf())) && SUCCEEDED(fam->GetFamilyNames(names.GetAddressOf()))) {
    std::string name = englishName(names.Get());
    thin = std::any_of(std::begin(kThinFamilies), std::end(kThinFamilies), [&](const char* n) { return name == n; });
  }
  return thin_[face] = thin;
}

std::shared_ptr<const Font> dwrite::fontOf(IDWriteFontFace* face, float size) {
  // Keyed by the face's address and the exact size. The cached Font holds a reference to the face,
  // so while the entry exists no other face can appear at that address.
  auto key = std::make_pair(face, size);
  if (auto it = fonts_.find(key); it != fonts_.end()) return it->second;
  DWRITE_FONT_METRICS m{};
  face->GetMetrics(&m);
  // Metrics come in design units and k turns them into layout units: an ascent of 1854 at 2048
  // units per em and size 16 gives 1854 * 16 / 2048, about 14.5. A font reporting 0 units per em
  // is divided by 1 instead.
  float k = size / static_cast<float>(m.designUnitsPerEm ? m.designUnitsPerEm : 1);
  auto f = std::make_shared<Font>();
  f->Size = size;
  f->Ascent = static_cast<float>(m.ascent) * k;
  f->Descent = static_cast<float>(m.descent) * k;
  f->LineGap = static_cast<float>(m.lineGap) * k;
  auto holder = std::make_shared<dwFace>();
  holder->face = face;  // one reference held by the Font
  f->native = holder;
  f->thin = isThin(face);
  // DirectWrite counts this position upwards from the baseline, so a line below it is negative;
  // the sign is passed on unchanged, as it is for the strikethrough.
  f->underlineTop = static_cast<float>(m.underlinePosition) * k;
  f->underlineThick = static_cast<float>(m.underlineThickness) * k;
  f->strikeTop = static_cast<float>(m.strikethroughPosition) * k;
  f->strikeThick = static_cast<float>(m.strikethroughThickness) * k;
  return fonts_[key] = f;
}

// ---- shape ----

void dwrite::spacing(IDWriteTextLayout* layout, DWRITE_TEXT_RANGE r, float s) {
  // Zero means not set, so a span without its own spacing keeps that of the style, applied to the
  // whole text before.
  if (s == 0) return;
  ComPtr<IDWriteTextLayout1> l1;
  if (SUCCEEDED(layout->QueryInterface(__uuidof(IDWriteTextLayout1), reinterpret_cast<void**>(l1.GetAddressOf())))) {
    // The space is added after each character, with none in front and no minimum advance, so a
    // line's first glyph does not move.
    l1->SetCharacterSpacing(0, s, 0, r);
  }
}

void dwrite::typography(IDWriteTextLayout* layout, const std::string& text, DWRITE_TEXT_RANGE r) {
  std::vector<feature> fs = features(text);
  // An empty feature list leaves the range as it was. Otherwise the new typography object replaces
  // the one set on the range, so a span's features take the place of the style's and are not added
  // to them.
  if (fs.empty()) return;
  ComPtr<IDWriteTypography> t;
  if (FAILED(factory_->CreateTypography(t.GetAddressOf()))) return;
  for (const feature& f : fs) {
    auto tag = static_cast<DWRITE_FONT_FEATURE_TAG>(DWRITE_MAKE_OPENTYPE_TAG(f.tag[0], f.tag[1], f.tag[2], f.tag[3]));
    t->AddFontFeature(DWRITE_FONT_FEATURE{tag, f.value});
  }
  layout->SetTypography(t.Get(), r);
}

// Applies the style to the whole text first and then the spans over it, since a later call on a
// range wins. offsets maps rune indices to UTF-16 positions and needs one more entry than there
// are runes, because range ends and the total length are read from it.
void dwrite::typeset(IDWriteTextLayout* layout, std::span<const Span> spans, std::span<const char32_t> runes,
                     const Style& style, const std::vector<uint32_t>& offsets) {
  const int64_t n = static_cast<int64_t>(runes.size());
  DWRITE_TEXT_RANGE whole{0, offsets.back()};
  spacing(layout, whole, style.LetterSpacing);
  typography(layout, style.Features, whole);
  int64_t prev = 0;
  size_t objectRunes = 0;
  for (const Span& sp : spans) {
    // A span stores only its end and begins where the one before stopped. Ends that go backwards
    // or past the text are clamped: with 10 runes, ends 4, 3, 12 give 0..4, 4..4 (empty) and
    // 4..10.
    int64_t a = prev, b = std::min<int64_t>(std::max(sp.End, prev), n);
    prev = std::max(prev, b);
    if (sp.ObjectWidth > 0 && b > a) objectRunes += static_cast<size_t>(b - a);
    DWRITE_TEXT_RANGE r{offsets[static_cast<size_t>(a)], offsets[static_cast<size_t>(b)] - offsets[static_cast<size_t>(a)]};
    if (r.length == 0) continue;
    if (!sp.Family.empty()) {
      // The collection is set along with the name, as the name is looked up in the collection of
      // the range.
      layout->SetFontCollection(system_.Get(), r);
      layout->SetFontFamilyName(wide(family(sp.Family)).c_str(), r);
    }
    if (sp.Weight > 0) layout->SetFontWeight(static_cast<DWRITE_FONT_WEIGHT>(weight(sp.Weight)), r);
    if (sp.Italic) layout->SetFontStyle(DWRITE_FONT_STYLE_ITALIC, r);
    if (sp.Size > 0) layout->SetFontSize(sp.Size, r);
    spacing(layout, r, sp.LetterSpacing);
    typography(layout, sp.Features, r);
  }
  // Languages are worked out for the whole text at once from the style and the spans, so the
  // ranges here need not coincide with single spans.
  for (const langRun& lr : langRuns(runes, style.Lang, spans)) {
    DWRITE_TEXT_RANGE r{offsets[static_cast<size_t>(lr.start)],
                        offsets[static_cast<size_t>(lr.end)] - offsets[static_cast<size_t>(lr.start)]};
    layout->SetLocaleName(localeName(lr.lang).c_str(), r);
  }
  // Every rune of an object span is its own box; the previous layout's objects are gone.
  objects_.clear();
  objects_.reserve(objectRunes);
  prev = 0;
  // Walks the spans with the same clamping as above. shape repeats this walk and pairs its counter
  // with objects_, so the order and the conditions must stay the same in all places.
  for (const Span& sp : spans) {
    int64_t a = prev, b = std::min<int64_t>(std::max(sp.End, prev), n);
    prev = std::max(prev, b);
    if (!(sp.ObjectWidth > 0)) continue;
    for (int64_t j = a; j < b; ++j) {
      objects_.push_back(std::make_unique<dwObject>(sp.ObjectWidth, sp.ObjectHeight));
      // The range covers one rune, which is two units for a rune outside the basic plane; a range
      // of one unit would split the pair.
      DWRITE_TEXT_RANGE r{offsets[static_cast<size_t>(j)], offsets[static_cast<size_t>(j + 1)] - offsets[static_cast<size_t>(j)]};
      layout->SetInlineObject(objects_.back().get(), r);
    }
  }
}

// Lays out the text, draws it into a drawn record and rebuilds lines, runs and glyphs in rune
// indices. An empty result stands for empty text as well as for any failed call. The vertical
// position of a line is not reported, and glyph x counts from the layout's left edge.
std::vector<shapedLine> dwrite::shape(std::span<const char32_t> runes, const Style& style, std::span<const Span> spans,
                                      float width, bool rtl, bool keepWords) {
  IDWriteTextFormat* fmt = format(style);
  if (!fmt || runes.empty()) return {};
  std::vector<char16_t> units;
  std::vector<int64_t> index;
  utf16Text(runes, &units, &index);
  std::vector<uint32_t> offsets(runes.size() + 1, 0);
  // Inverts index, which maps units to runes. Walking down makes the first unit of a surrogate
  // pair the last one written: for runes of 1, 2 and 1 units, index begins 0, 1, 1, 2 and offsets
  // becomes 0, 1, 3, with 4 added below as the end.
  for (size_t u = units.size(); u-- > 0;) offsets[static_cast<size_t>(index[u])] = static_cast<uint32_t>(u);
  offsets[runes.size()] = static_cast<uint32_t>(units.size());
  const uint32_t len = static_cast<uint32_t>(units.size());

  ComPtr<IDWriteTextLayout> layout;
  if (FAILED(factory_->CreateTextLayout(reinterpret_cast<const WCHAR*>(units.data()), len, fmt, width, 16777216.0f,
                                        layout.GetAddressOf()))) {
    return {};
  }
  // A width of zero or less turns wrapping off. With keepWords a word wider than the line sticks
  // out; otherwise it is broken inside so that it fits.
  layout->SetWordWrapping(width <= 0 ? DWRITE_WORD_WRAPPING_NO_WRAP
                                     : keepWords ? DWRITE_WORD_WRAPPING_WHOLE_WORD : DWRITE_WORD_WRAPPING_WRAP);
  typeset(layout.Get(), spans, runes, style, offsets);
  if (rtl) {
    layout->SetReadingDirection(DWRITE_READING_DIRECTION_RIGHT_TO_LEFT);
    // In right-to-left reading the trailing side is the left one, so these lines too start at the
    // left edge and not against the right side of the layout width.
    layout->SetTextAlignment(DWRITE_TEXT_ALIGNMENT_TRAILING);
  }
  UINT32 count = 0;
  // With no buffer the call only reports the number of lines, and failing with "insufficient
  // buffer" is the expected answer. Any other failure ends the shaping.
  HRESULT hr = layout->GetLineMetrics(nullptr, 0, &count);
  if ((FAILED(hr) && hr != HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)) || count == 0) return {};
  std::vector<DWRITE_LINE_METRICS> metrics(count);
  if (FAILED(layout->GetLineMetrics(metrics.data(), count, &count))) return {};

  drawn d;
  // Draw calls the renderer back before it returns, so d can live on the stack and is complete on
  // the next line.
  if (FAILED(layout->Draw(&d, &renderer(), 0, 0))) return {};

  std::vector<shapedLine> lines(count);
  std::vector<uint32_t> ends(count);
  uint32_t sum = 0;
  // Line lengths count UTF-16 units and include trailing spaces and line breaks, so the lines join
  // without gaps: lengths 3 and 2 give 0..3 and 3..5. The clamp to len keeps index within its len
  // + 1 entries.
  for (UINT32 i = 0; i < count; ++i) {
    lines[i].start = index[std::min(sum, len)];
    sum += metrics[i].length;
    ends[i] = sum;
    lines[i].end = index[std::min(sum, len)];
  }
  auto lineOf = [&](uint32_t pos) -> int {
    for (UINT32 i = 0; i < count; ++i) {
      if (ends[i] > pos) return static_cast<int>(i);
    }
    return -1;
  };
  for (dwRun& r : d.runs) {
    int li = lineOf(r.pos);
    // Keeps out runs that begin after the last line or reach past the text, for which the lookups
    // in index below would leave the vector.
    if (li < 0 || r.pos + r.n > len) continue;
    // Hit testing gives the run's leading edge; where it is not implemented (Wine) the
    // origin DirectWrite drew the run at is the same point.
    FLOAT x = 0, y = 0;
    DWRITE_HIT_TEST_METRICS hm{};
    if (FAILED(layout->HitTestTextPosition(r.pos, FALSE, &x, &y, &hm))) x = r.originX;
    shapedRun out;
    out.font = fontOf(r.face.Get(), r.size);
    out.start = index[r.pos];
    out.end = index[r.pos + r.n];
    std::vector<uint32_t> textOf(r.glyphs.size(), 0);
    // Turns the cluster map around, giving each glyph the first unit of its cluster. A map 0, 0, 1
    // with three glyphs means that units 0 and 1 share glyph 0 and unit 2 owns glyphs 1 and 2, so
    // textOf becomes 0, 2, 2. The last cluster ends at the glyph count.
    for (size_t u = 0; u < r.clusters.size();) {
      size_t v = u;
      while (v < r.clusters.size() && r.clusters[v] == r.clusters[u]) ++v;
      uint32_t g = r.clusters[u], g2 = v < r.clusters.size() ? r.clusters[v] : static_cast<uint32_t>(r.glyphs.size());
      for (uint32_t k = g; k < g2 && k < r.glyphs.size(); ++k) textOf[k] = static_cast<uint32_t>(u);
      u = v;
    }
    // The pen starts at the leading edge of the run, which is its right end if the run reads right
    // to left.
    float pen = x;
    for (size_t k = 0; k < r.glyphs.size(); ++k) {
      Glyph g;
      g.Font = out.font.get();
      g.ID = r.glyphs[k];
      g.Advance = r.advances[k];
      float dx = r.offsets.empty() ? 0 : r.offsets[k].advanceOffset;
      // DirectWrite counts this offset upwards, hence the minus for a Y that grows downwards.
      g.Y = r.offsets.empty() ? 0 : -r.offsets[k].ascenderOffset;
      g.Cluster = index[std::min<uint32_t>(r.pos + textOf[k], len)];
      g.RTL = r.rtl;
      // Right to left, the pen moves before the glyph is placed, as X is the left edge: an advance
      // of 12 from 42 gives X 30. The offset follows the reading direction, so it is subtracted
      // here and added in the other case.
      if (r.rtl) {
        pen -= g.Advance;
        g.X = pen - dx;
      } else {
        g.X = pen + dx;
        pen += g.Advance;
      }
      out.glyphs.push_back(g);
    }
    lines[static_cast<size_t>(li)].runs.push_back(std::move(out));
  }

  // Inline objects as one-glyph runs without a font, in line order.
  if (!objects_.empty()) {
    size_t o = 0;
    int64_t prev = 0;
    for (const Span& sp : spans) {
      int64_t a = prev, b = std::min<int64_t>(std::max(sp.End, prev), static_cast<int64_t>(runes.size()));
      prev = std::max(prev, b);
      if (!(sp.ObjectWidth > 0)) continue;
      // Visits the object runes in the order in which typeset created them, so o and j name the
      // same box.
      for (int64_t j = a; j < b && o < objects_.size(); ++j, ++o) {
        uint32_t p = offsets[static_cast<size_t>(j)];
        int li = lineOf(p);
        // An object behind the end of the last line is put on that line, so it is not lost.
        if (li < 0) li = static_cast<int>(count) - 1;
        FLOAT x = 0, y = 0;
        DWRITE_HIT_TEST_METRICS hm{};
        bool objRTL = false;
        if (SUCCEEDED(layout->HitTestTextPosition(p, FALSE, &x, &y, &hm))) {
          // x from the call is the leading edge, which is the right one for right-to-left text;
          // hm.left is the left edge in both directions, as Glyph::X needs it.
          x = hm.left;
          objRTL = hm.bidiLevel & 1;
        } else if (auto it = d.objects.find(objects_[o].get()); it != d.objects.end()) {
          x = it->second;
        }
        Glyph g;
        g.X = x;
        g.Advance = sp.ObjectWidth;
        g.Cluster = j;
        g.RTL = objRTL;
        shapedRun run{nullptr, j, j + 1, {g}};
        auto& runs = lines[static_cast<size_t>(li)].runs;
        // Inserted before the first run whose first glyph does not lie left of the object, or at
        // the end if there is none.
        auto at = std::find_if(runs.begin(), runs.end(),
                               [&](const shapedRun& r) { return !r.glyphs.empty() && !(r.glyphs[0].X < x); });
        runs.insert(at, std::move(run));
      }
    }
  }
  return lines;
}

// ---- render ----

void dwrite::settings() {
  if (settingsRead_) return;
  // Set before reading, so a failure is not retried either. Then params_ stays null and text_ and
  // the flags keep their defaults, and later changes of the system settings are not picked up.
  settingsRead_ = true;
  clearLevel_ = 1;
  if (FAILED(factory_->CreateRenderingParams(params_.GetAddressOf())) || !params_) {
    params_.Reset();
    return;
  }
  // Without IDWriteRenderingParams1 there is no contrast of its own for grayscale text, so the
  // general value serves both.
  float gamma = params_->GetGamma(), enhanced = params_->GetEnhancedContrast(), gray = enhanced;
  ComPtr<IDWriteRenderingParams1> p1;
  if (SUCCEEDED(params_.As(&p1))) gray = p1->GetGrayscaleEnhancedContrast();
  clearLevel_ = params_->GetClearTypeLevel();
  DWRITE_PIXEL_GEOMETRY geometry = params_->GetPixelGeometry();
  text_.GammaRatios = scene::GammaRatios(gamma);
  text_.Contrast = gray;
  text_.SubpixelContrast = enhanced;
  bgr_ = geometry == DWRITE_PIXEL_GEOMETRY_BGR;
  UINT smoothing = 0, type = 0;
  if (auto spi = reinterpret_cast<spiFn>(systemProc(L"user32.dll", "SystemParametersInfoW"))) {
    BOOL on = FALSE;
    if (spi(0x004A, 0, &on, 0)) smoothing = on ? 1 : 0;
    if (!spi(0x200A, 0, &type, 0)) type = 0;
  }
  // Glyphs are aliased if smoothing is off, could not be read, or the parameters ask for it.
  // ClearType needs all of its conditions; a flat pixel geometry has no colour stripes to address,
  // so it rules ClearType out.
  aliased_ = smoothing == 0 || params_->GetRenderingMode() == DWRITE_RENDERING_MODE_ALIASED;
  clearType_ = !aliased_ && type == 2 && geometry != DWRITE_PIXEL_GEOMETRY_FLAT;
}

std::pair<scene::TextParams, bool> dwrite::textParams() {
  settings();
  // Aliased coverage is all or nothing, so gamma and contrast have no intermediate values to
  // correct and the default parameters do.
  if (aliased_) return {scene::TextParams{}, false};
  return {text_, clearType_};
}

// The cast is unchecked and relies on native having been set by fontOf of this engine. Fonts
// without a native part, such as a default one, give null.
IDWriteFontFace* faceOf(const Font& f) {
  auto* h = static_cast<const dwFace*>(f.native.get());
  return h ? h->face.Get() : nullptr;
}

// Returns the rendering and grid-fit modes as plain integers, since the newer and older interfaces
// use different enum types. settings must have run before, because aliased_ and params_ are read
// here.
std::pair<int, int> dwrite::mode(const Font& f, float scale) {
  if (aliased_) return {DWRITE_RENDERING_MODE_ALIASED, DWRITE_GRID_FIT_MODE_DEFAULT};
  IDWriteFontFace* face = faceOf(f);
  const std::pair<int, int> symmetric{DWRITE_RENDERING_MODE_NATURAL_SYMMETRIC, DWRITE_GRID_FIT_MODE_DEFAULT};
  if (!face) return symmetric;
  // f.Size is in units of 1/96 inch, so the scale goes into the resolution: scale 1.5 asks for a
  // recommendation at 144 dpi.
  float dpi = 96 * scale;
  ComPtr<IDWriteFontFace3> f3;
  ComPtr<IDWriteFontFace2> f2;
  DWRITE_GRID_FIT_MODE grid = DWRITE_GRID_FIT_MODE_DEFAULT;
  if (factory3_ && SUCCEEDED(face->QueryInterface(__uuidof(IDWriteFontFace3), reinterpret_cast<void**>(f3.GetAddressOf())))) {
    DWRITE_RENDERING_MODE1 m = DWRITE_RENDERING_MODE1_DEFAULT;
    if (SUCCEEDED(f3->GetRecommendedRenderingMode(f.Size, dpi, dpi, nullptr, FALSE, DWRITE_OUTLINE_THRESHOLD_ANTIALIASED,
                                                  DWRITE_MEASURING_MODE_NATURAL, params_.Get(), &m, &grid)) &&
        m != DWRITE_RENDERING_MODE1_DEFAULT) {
      // Outline is the advice to fill the glyph's path and is not accepted for a glyph run
      // analysis, so very large glyphs use the symmetric mode instead.
      return {m == DWRITE_RENDERING_MODE1_OUTLINE ? DWRITE_RENDERING_MODE1_NATURAL_SYMMETRIC : m, grid};
    }
    // A face that has the newest interface but gives no usable answer gets the default; the older
    // query is tried only where that interface is missing.
    return symmetric;
  }
  if (SUCCEEDED(face->QueryInterface(__uuidof(IDWriteFontFace2), reinterpret_cast<void**>(f2.GetAddressOf())))) {
    DWRITE_RENDERING_MODE m = DWRITE_RENDERING_MODE_DEFAULT;
    if (SUCCEEDED(f2->GetRecommendedRenderingMode(f.Size, dpi, dpi, nullptr, FALSE, DWRITE_OUTLINE_THRESHOLD_ANTIALIASED,
                                                  DWRITE_MEASURING_MODE_NATURAL, params_.Get(), &m, &grid)) &&
        m != DWRITE_RENDERING_MODE_DEFAULT) {
      return {m == DWRITE_RENDERING_MODE_OUTLINE ? DWRITE_RENDERING_MODE_NATURAL_SYMMETRIC : m, grid};
    }
  }
  return symmetric;
}

// The first value is how many horizontal phases of a glyph are told apart. The order of the tests
// matters: mode 4 gives 8 phases in grayscale but 6 when ClearType is drawn, since that test comes
// first.
std::pair<int, bool> dwrite::positions(const Font& f, float scale, bool subpixel) {
  settings();
  int m = mode(f, scale).first;
  if (m == 1 || m == 2 || m == 3) return {1, true};
  if (subpixel && clearType_) return {6, true};
  if (m == 4) return {8, true};
  if (m == 7) return {2, true};
  return {4, true};
}

// Null means either failure or a glyph without ink, such as a space; callers treat both as nothing
// to draw. bounds is meaningful only with a non-null result.
ComPtr<IDWriteGlyphRunAnalysis> dwrite::analyzeAs(const DWRITE_GLYPH_RUN& run, int m, int grid, bool clear, float x,
                                                  float y, RECT* bounds) {
  ComPtr<IDWriteGlyphRunAnalysis> a;
  HRESULT hr;
  DWRITE_TEXT_ANTIALIAS_MODE aa = clear ? DWRITE_TEXT_ANTIALIAS_MODE_CLEARTYPE : DWRITE_TEXT_ANTIALIAS_MODE_GRAYSCALE;
  // Takes the newest factory there is. The first two calls accept the grid fitting and the
  // antialiasing mode; the oldest has neither parameter, so grid and clear do not affect its
  // analysis.
  if (factory3_) {
    hr = factory3_->CreateGlyphRunAnalysis(&run, nullptr, static_cast<DWRITE_RENDERING_MODE1>(m),
                                           DWRITE_MEASURING_MODE_NATURAL, static_cast<DWRITE_GRID_FIT_MODE>(grid), aa, x,
                                           y, a.GetAddressOf());
  } else if (factory2_) {
    hr = factory2_->CreateGlyphRunAnalysis(&run, nullptr, static_cast<DWRITE_RENDERING_MODE>(m),
                                           DWRITE_MEASURING_MODE_NATURAL, static_cast<DWRITE_GRID_FIT_MODE>(grid), aa, x,
                                           y, a.GetAddressOf());
  } else {
    // The run's size is already multiplied by the scale, so one pixel per unit is right here, and
    // the other calls need no transform.
    hr = factory_->CreateGlyphRunAnalysis(&run, 1.0f, nullptr, static_cast<DWRITE_RENDERING_MODE>(m),
                                          DWRITE_MEASURING_MODE_NATURAL, x, y, a.GetAddressOf());
  }
  if (FAILED(hr) || !a) return nullptr;
  // An antialiased analysis from the oldest factory offers only the texture with three values per
  // pixel, even for grayscale. alpha chooses its texture by the same rule; bounds measured for one
  // type do not fit the other.
  DWRITE_TEXTURE_TYPE type = (m == DWRITE_RENDERING_MODE_ALIASED || (factory2_ && !clear))
                                 ? DWRITE_TEXTURE_ALIASED_1x1
                                 : DWRITE_TEXTURE_CLEARTYPE_3x1;
  if (FAILED(a->GetAlphaTextureBounds(type, bounds)) || bounds->left >= bounds->right || bounds->top >= bounds->bottom) {
    return nullptr;
  }
  return a;
}

bool dwrite::alpha(IDWriteGlyphRunAnalysis* a, const RECT& b, std::vector<uint8_t>* out) {
  size_t n = static_cast<size_t>(b.right - b.left) * static_cast<size_t>(b.bottom - b.top);
  out->assign(n, 0);
  if (factory2_ || aliased_) {
    return SUCCEEDED(a->CreateAlphaTexture(DWRITE_TEXTURE_ALIASED_1x1, &b, out->data(), static_cast<UINT32>(n)));
  }
  // The old factory's path for grayscale: fetch three coverages per pixel and reduce them to one.
  if (scratch3_.size() < 3 * n) scratch3_.resize(3 * n);
  if (FAILED(a->CreateAlphaTexture(DWRITE_TEXTURE_CLEARTYPE_3x1, &b, scratch3_.data(), static_cast<UINT32>(3 * n)))) {
    return false;
  }
  // The + 1 rounds the mean to the nearest value: 10, 20, 32 add up to 62, and 63 / 3 gives 21,
  // where plain division would give 20.
  for (size_t i = 0; i < n; ++i) {
    (*out)[i] = static_cast<uint8_t>((scratch3_[3 * i] + scratch3_[3 * i + 1] + scratch3_[3 * i + 2] + 1) / 3);
  }
  return true;
}

// Writes four bytes per pixel: a coverage for red, green and blue each, then their mean. Only for
// an analysis made with clear set, whose bounds were measured on the same texture type.
bool dwrite::subpixels(IDWriteGlyphRunAnalysis* a, const RECT& b, std::vector<uint8_t>* out) {
  size_t n = static_cast<size_t>(b.right - b.left) * static_cast<size_t>(b.bottom - b.top);
  if (scratch3_.size() < 3 * n) scratch3_.resize(3 * n);
  if (FAILED(a->CreateAlphaTexture(DWRITE_TEXTURE_CLEARTYPE_3x1, &b, scratch3_.data(), static_cast<UINT32>(3 * n)))) {
    return false;
  }
  float level = std::clamp(clearLevel_, 0.0f, 1.0f);
  out->resize(4 * n);
  auto halfUp = [](float v) { return static_cast<uint8_t>(std::clamp(std::floor(v + 0.5f), 0.0f, 255.0f)); };
  for (size_t i = 0; i < n; ++i) {
    float c[3] = {static_cast<float>(scratch3_[3 * i]), static_cast<float>(scratch3_[3 * i + 1]),
                  static_cast<float>(scratch3_[3 * i + 2])};
    // On panels with blue first the outer values trade places, so the output is in red, green,
    // blue order on either kind.
    if (bgr_) std::swap(c[0], c[2]);
    float m = (c[0] + c[1] + c[2]) / 3;
    // The ClearType level blends between gray and full colour separation. Coverages 30, 90, 150
    // have the mean 90; level 0.5 gives 60, 90, 120, level 0 gives 90 three times, and level 1
    // leaves them as they are.
    for (int k = 0; k < 3; ++k) (*out)[4 * i + k] = halfUp(m + (c[k] - m) * level);
    (*out)[4 * i + 3] = halfUp(m);
  }
  return true;
}

// Without IDWriteFontFace2 a face counts as having no colour. The answer is cached, as glyph asks
// for it on every call.
bool dwrite::isColor(IDWriteFontFace* face) {
  if (auto it = color_.find(face); it != color_.end()) return it->second;
  ComPtr<IDWriteFontFace2> f2;
  bool c = SUCCEEDED(face->QueryInterface(__uuidof(IDWriteFontFace2), reinterpret_cast<void**>(f2.GetAddressOf()))) &&
           f2->IsColorFont();
  return color_[face] = c;
}

// Draws the colour layers of a glyph into one premultiplied RGBA image. False means that the glyph
// has no colour form, or that it could not be read, and leaves out untouched so that glyph can go
// on with the plain image.
bool dwrite::colorGlyph(const DWRITE_GLYPH_RUN& run, float x, bitmap* out) {
  if (!factory2_) return false;
  ComPtr<IDWriteColorGlyphRunEnumerator> e;
  if (FAILED(factory2_->TranslateColorGlyphRun(x, 0, &run, nullptr, DWRITE_MEASURING_MODE_NATURAL, nullptr, 0,
                                               e.GetAddressOf())) ||
      !e) {
    return false;
  }
  std::vector<layer> layers;
  RECT u{0, 0, 0, 0};
  for (;;) {
    WINBOOL more = FALSE;
    if (FAILED(e->MoveNext(&more)) || !more) break;
    const DWRITE_COLOR_GLYPH_RUN* cr = nullptr;
    if (FAILED(e->GetCurrentRun(&cr)) || !cr) break;
    RECT b;
    ComPtr<IDWriteGlyphRunAnalysis> a =
        analyzeAs(cr->glyphRun, aliased_ ? DWRITE_RENDERING_MODE_ALIASED : DWRITE_RENDERING_MODE_NATURAL_SYMMETRIC,
                  DWRITE_GRID_FIT_MODE_DEFAULT, false, cr->baselineOriginX, cr->baselineOriginY, &b);
    // A layer without ink or with failed coverage is left out and the others are still drawn. It
    // does not widen the union either.
    if (!a) continue;
    layer l;
    l.r = b;
    if (!alpha(a.Get(), b, &l.alpha)) continue;
    // For palette index 0xFFFF runColor is not used, and the layer is drawn in opaque black.
    l.color = cr->paletteIndex == 0xFFFF ? DWRITE_COLOR_F{0, 0, 0, 1} : cr->runColor;
    // The first layer sets the union outright; merging it with the initial zero rectangle would
    // stretch the image to the glyph origin.
    if (layers.empty()) {
      u = b;
    } else {
      u.left = std::min(u.left, b.left);
      u.top = std::min(u.top, b.top);
      u.right = std::max(u.right, b.right);
      u.bottom = std::max(u.bottom, b.bottom);
    }
    layers.push_back(std::move(l));
  }
  *out = bitmap{};
  // True with an empty image: the glyph was handled but shows nothing, so the plain path must not
  // draw it as well.
  if (layers.empty()) return true;
  int w = u.right - u.left, h = u.bottom - u.top;
  out->w = w;
  out->h = h;
  out->left = u.left;
  out->top = u.top;
  out->color = true;
  // Zero bytes are transparent, the start value that the blending below relies on.
  out->pix.assign(static_cast<size_t>(w * h * 4), 0);
  auto halfUp = [](float v) { return static_cast<uint8_t>(std::clamp(std::floor(v + 0.5f), 0.0f, 255.0f)); };
  for (const layer& l : layers) {
    int lw = l.r.right - l.r.left;
    for (int y = l.r.top; y < l.r.bottom; ++y) {
      for (int x2 = l.r.left; x2 < l.r.right; ++x2) {
        uint8_t v = l.alpha[static_cast<size_t>((y - l.r.top) * lw + (x2 - l.r.left))];
        float o = static_cast<float>(v) / 255 * l.color.a;
        if (o == 0) continue;
        // Layer and image share one coordinate system, so only the two top left corners differ: a
        // layer starting at 5 in a union starting at 2 begins in column 3.
        uint8_t* p = &out->pix[static_cast<size_t>(((y - u.top) * w + (x2 - u.left)) * 4)];
        // Puts the layer over what is there, in premultiplied form. Opaque red with coverage 128
        // has o of about 0.5; over opaque blue it gives 128, 0, 127 and alpha 255, over an empty
        // pixel 128, 0, 0 and alpha 128. Layers must therefore be drawn in the order they were
        // listed.
        p[0] = halfUp(l.color.r * o * 255 + p[0] * (1 - o));
        p[1] = halfUp(l.color.g * o * 255 + p[1] * (1 - o));
        p[2] = halfUp(l.color.b * o * 255 + p[2] * (1 - o));
        p[3] = halfUp(255 * o + p[3] * (1 - o));
      }
    }
  }
  return true;
}

bitmap dwrite::glyph(const Font& f, uint32_t id, float scale, float phase, Shade, bool subpixel) {
  settings();
  bitmap out;
  IDWriteFontFace* face = faceOf(f);
  if (!face) return out;
  // DirectWrite numbers glyphs with 16 bits, and the ids made in shape come from such values, so
  // nothing is lost for them.
  UINT16 index = static_cast<UINT16>(id);
  // A single glyph needs no advance; its place within the pixel comes only from phase, passed as
  // the x origin.
  FLOAT advance = 0;
  DWRITE_GLYPH_RUN run{};
  run.fontFace = face;
  run.fontEmSize = f.Size * scale;
  run.glyphCount = 1;
  // The run points at locals of this call and must not be kept beyond it.
  run.glyphIndices = &index;
  run.glyphAdvances = &advance;
  // Colour is tried first, since such a font may also have plain outlines for the same glyph. If
  // it returns false, out is still empty.
  if (isColor(face) && colorGlyph(run, phase, &out)) return out;
  auto [m, g] = mode(f, scale);
  // The caller's wish alone is not enough: when the system has ClearType off, the image is
  // grayscale, and out.subpixel tells which of the two was made.
  bool clear = subpixel && clearType_;
  RECT b;
  ComPtr<IDWriteGlyphRunAnalysis> a = analyzeAs(run, m, g, clear, phase, 0, &b);
  if (!a) return out;
  bool ok = clear ? subpixels(a.Get(), b, &out.pix) : alpha(a.Get(), b, &out.pix);
  // A fresh bitmap is returned because pix may already have been sized by the failed call, while w
  // and h are still unset.
  if (!ok) return bitmap{};
  out.subpixel = clear;
  // Pixel offsets from the glyph origin on the baseline; top is negative for ink above it.
  out.left = b.left;
  out.top = b.top;
  out.w = b.right - b.left;
  out.h = b.bottom - b.top;
  return out;
}

}  // namespace

// Gives the caller an engine only if start succeeded; otherwise the half-started object is
// destroyed on return and its error is passed on.
base::Result<std::unique_ptr<engine>> newPlatformEngine() {
  auto e = std::make_unique<dwrite>();
  if (base::Status s = e->start(); !s.Ok()) return s.Err();
  return std::unique_ptr<engine>(std::move(e));
}

}  // namespace kivo::text
