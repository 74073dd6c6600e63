// The text system record: creation, settings, the font cache, the layout cache with its
// least-recently-used list, and the frame end. Layout itself is in paragraph.cpp, the
// atlases in glyphs.cpp.
#include "kivo/internal/text/system.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kivo/internal/text/system_internal.h"

namespace kivo::text {

namespace {

constexpr int64_t kHardBudget = 64 << 20;  // bytes of cached layouts, always
constexpr int64_t kSoftBudget = 8 << 20;   // bytes, once the oldest entry is 8 frames old
constexpr size_t kMaxEntries = 4096;
constexpr size_t kLargeEntries = 4;  // layouts above the soft budget kept at once
constexpr uint64_t kLargeAge = 2;    // frames a large layout stays unused before it goes
constexpr uint64_t kSoftAge = 8;
constexpr uint64_t kMaxAge = 240;
constexpr size_t kMaxFonts = 1024;

// Floats hash by value: +0 and -0 compare equal, so they must hash alike.
size_t floatHash(float f) {
  if (f == 0) return 0;
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

// A NaN compares unequal even to itself, so a cached request holding one could not be found again
// and each repeat would add another entry; Layout hands such layouts back without storing them.
bool hasNaN(const Params& p) {
  return std::isnan(p.Width) || std::isnan(p.Style.Size) || std::isnan(p.Style.LineHeight) ||
         std::isnan(p.Style.LetterSpacing);
}

// A long text or span key hashes by its length, its two ends and words spread over its
// middle, not byte for byte: a streamed paragraph asks for its layout several times in every
// frame, and hashing it whole each time costs as much as the frame's new text many times
// over. Requests that hash alike are told apart by comparing them whole.
size_t keyHash(const std::string& s) {
  constexpr size_t kWhole = 512, kEnd = 128, kSamples = 32;
  const std::string_view v = s;
  if (v.size() <= kWhole) return std::hash<std::string_view>()(v);
  size_t h = std::hash<std::string_view>()(v.substr(0, kEnd));
  hashMix(h, std::hash<std::string_view>()(v.substr(v.size() - kEnd)));
  hashMix(h, v.size());
  // A string just over the limit, 513 bytes, gives a step of (513 - 256) / 32 = 8, so the 8-byte
  // samples do not overlap, and the last one ends at byte 384, before the tail starts at 385.
  // Lowering kWhole without checking this could let samples overlap or the subtraction wrap.
  const size_t step = (v.size() - 2 * kEnd) / kSamples;
  for (size_t i = 0; i < kSamples; ++i) {
    uint64_t w;
    std::memcpy(&w, v.data() + kEnd + i * step, sizeof w);
    hashMix(h, w);
  }
  return h;
}

}  // namespace

// Both float fields and sizes go through floatHash, so styles that differ just in the sign of a
// zero hash alike, as they compare equal.
size_t hashStyle(const Style& s) {
  size_t h = std::hash<std::string>()(s.Family);
  hashMix(h, floatHash(s.Size));
  hashMix(h, static_cast<size_t>(s.Weight));
  hashMix(h, s.Italic);
  hashMix(h, floatHash(s.LineHeight));
  hashMix(h, floatHash(s.LetterSpacing));
  hashMix(h, std::hash<std::string>()(s.Features));
  hashMix(h, std::hash<std::string>()(s.Lang));
  return h;
}

size_t System::styleHash::operator()(const Style& s) const { return hashStyle(s); }

size_t System::paramsHash::operator()(const Params& p) const {
  size_t h = keyHash(p.Text);
  hashMix(h, hashStyle(p.Style));
  hashMix(h, floatHash(p.Width));
  hashMix(h, static_cast<size_t>(p.MaxLines));
  hashMix(h, std::hash<std::string>()(p.Ellipsis));
  // The four flags take bits 0 to 3 and Align the bits from 4 up, so no two combinations collide
  // here: NoWrap with KeepSpaces and an Align of 1 gives 1 + 4 + 16 = 21.
  hashMix(h, static_cast<size_t>(p.NoWrap) | static_cast<size_t>(p.RTL) << 1 | static_cast<size_t>(p.KeepSpaces) << 2 |
             static_cast<size_t>(p.NoBreakWords) << 3 | static_cast<size_t>(p.Align) << 4);
  hashMix(h, keyHash(p.Spans));
  return h;
}

// An entry hashes as the request it answers, which lets Layout search the set with a plain Params.
// It reads through e->layout, so an entry has to be alive whenever the set hashes it.
size_t System::paramsHash::operator()(const cached* e) const { return (*this)(e->layout->Params); }

// Two entries compare by address instead, so the set would accept two with equal requests; Layout
// prevents that by searching before it inserts.
bool System::paramsEq::operator()(const Params& a, const cached* b) const { return a == b->layout->Params; }

size_t System::glyphHash::operator()(const glyphKey& k) const {
  size_t h = std::hash<const void*>()(k.font);
  hashMix(h, k.id);
  hashMix(h, k.scale);
  hashMix(h, static_cast<size_t>(k.subX) | static_cast<size_t>(k.shade) << 8 | static_cast<size_t>(k.subpixel) << 16);
  return h;
}

size_t System::placeHash::operator()(const placeKey& k) const {
  size_t h = std::hash<const void*>()(k.font);
  hashMix(h, k.scale);
  hashMix(h, k.subpixel);
  return h;
}

size_t System::runHash::operator()(const runKey& k) const {
  size_t h = std::hash<const void*>()(k.font);
  hashMix(h, std::hash<std::string>()(k.key));
  return h;
}

size_t System::markHash::operator()(const markKey& k) const {
  size_t h = hashStyle(k.style);
  hashMix(h, std::hash<std::string>()(k.ellipsis));
  hashMix(h, k.rtl);
  return h;
}

System& System::Shared() {
  static System* s = new System();  // lives for the whole process
  return *s;
}

System::System(EngineMaker make)
    : MaskAtlas(std::make_shared<scene::Atlas>(256, 1)),
      ColorAtlas(std::make_shared<scene::Atlas>(1, 4)),
      make_(std::move(make)) {}

System::~System() {
  for (cached* e : layouts_) delete e;
}

// Makes the engine on first need, under the caller's lock, and replays the settings stored so far,
// since the setters just record them while there is no engine. Without a maker, or when it returns
// null, a stubEngine takes its place, so the result is not null.
engine* System::eng() {
  if (!eng_) {
    eng_ = make_ ? make_() : nullptr;
    if (!eng_) eng_ = std::make_unique<stubEngine>();
    if (auto* u = dynamic_cast<uiFamilySetter*>(eng_.get())) u->setUIFamily(uiFamily_);
    if (auto* r = dynamic_cast<fontRenderer*>(eng_.get()); r && rendering_) {
      r->setFontRendering(std::get<0>(*rendering_), std::get<1>(*rendering_), std::get<2>(*rendering_));
    }
  }
  return eng_.get();
}

// The key leaves out line height, letter spacing, features and language, so styles that differ in
// those alone share one font. Size and weight are normalised first. What the engine returns is
// stored even when null, and metricsOf copes with a null font.
const Font* System::font(const Style& s) {
  Style key;
  key.Family = s.Family;
  key.Size = FontSize(s.Size);
  key.Weight = weight(s.Weight);
  key.Italic = s.Italic;
  if (auto it = fonts_.find(key); it != fonts_.end()) return it->second.get();
  std::shared_ptr<const Font> f = eng()->font(key);
  if (fonts_.size() >= kMaxFonts) fonts_.clear();
  const Font* raw = f.get();
  fonts_.emplace(std::move(key), std::move(f));
  return raw;
}

std::tuple<float, float, float> System::metricsOf(const Font* f, const Style& s) {
  float size = FontSize(s.Size);
  float ascent = 0.8f * size, descent = 0.2f * size, gap = 0;
  if (f && f->Ascent > 0) {
    ascent = f->Ascent;
    descent = f->Descent;
    gap = std::max(f->LineGap, 0.0f);
  }
  float lh = s.LineHeight > 0 ? size * s.LineHeight : ascent + descent + gap;
  return {ascent, descent, lh};
}

std::shared_ptr<const text::Layout> System::Layout(const Params& p) {
  std::lock_guard<std::mutex> lock(mu_);
  // The search goes from the cache to the large layouts kept apart and then to those that callers
  // still hold; a hit in any of them renews its age and spares the shaping.
  if (auto it = layouts_.find(p); it != layouts_.end()) {
    useLayout(*it);
    return (*it)->layout;
  }
  for (largeLayout& l : large_)
    if (l.layout->Params == p) {
      l.used = frame_;
      return l.layout;
    }
  for (auto it = largeHeld_.begin(); it != largeHeld_.end(); ++it)
    if (std::shared_ptr<const text::Layout> l = it->lock(); l && l->Params == p) {
      // The erase invalidates the iterator, and keepLarge may append to this same vector, so the
      // loop has to end here; l keeps the layout alive meanwhile.
      largeHeld_.erase(it);
      keepLarge(l);
      return l;
    }
  std::unique_ptr<cached> e = layout(p);
  e->bytes = layoutBytes(e.get());
  if (hasNaN(p)) return e->layout;
  // A layout this big would push out nearly everything else under the soft budget, so it stays
  // outside the set and its byte count.
  if (e->bytes > kSoftBudget) {
    keepLarge(e->layout);
    return e->layout;
  }
  // Room is made before the new entry is linked, so it cannot evict itself. With 7 MiB cached and
  // 2 MiB coming, the oldest entry goes if it has been unused for 8 frames; otherwise the total
  // may grow up to the hard budget.
  while (oldest_) {
    int64_t total = e->bytes + layoutBytes_;
    if (total <= kHardBudget && (total <= kSoftBudget || frame_ - oldest_->used < kSoftAge) &&
        layouts_.size() < kMaxEntries) {
      break;
    }
    removeLayout(oldest_);
  }
  // From here the set owns the entry through a raw pointer, and removeLayout, clearLayouts or the
  // destructor deletes it.
  cached* raw = e.release();
  layouts_.insert(raw);
  layoutBytes_ += raw->bytes;
  useLayout(raw);
  return raw->layout;
}

std::shared_ptr<const text::Layout> System::Shape(const Params& p) {
  std::lock_guard<std::mutex> lock(mu_);
  return layout(p)->layout;
}

uint64_t System::Generation() {
  std::lock_guard<std::mutex> lock(mu_);
  return gen_;
}

uint64_t System::LayoutsMade() {
  std::lock_guard<std::mutex> lock(mu_);
  return made_;
}

void System::SetUIFamily(const std::string& family) {
  std::lock_guard<std::mutex> lock(mu_);
  if (family == uiFamily_) return;
  uiFamily_ = family;
  // Without an engine no font or layout has been made yet, so storing the name is enough and the
  // generation stays put.
  if (auto* u = eng_ ? dynamic_cast<uiFamilySetter*>(eng_.get()) : nullptr) {
    u->setUIFamily(family);
    ++gen_;
    fonts_.clear();
    clearLayouts();
  }
}

void System::SetFontRendering(const std::string& r1, const std::string& r2, const std::string& r3) {
  std::lock_guard<std::mutex> lock(mu_);
  auto triple = std::make_tuple(r1, r2, r3);
  if (rendering_ && *rendering_ == triple) return;
  rendering_ = triple;
  if (auto* r = eng_ ? dynamic_cast<fontRenderer*>(eng_.get()) : nullptr) {
    r->setFontRendering(r1, r2, r3);
    ++gen_;
    fonts_.clear();
    clearLayouts();
    // Glyph images and placements were made under the old rendering settings, so they go along
    // with the fonts.
    glyphs_.clear();
    places_.clear();
    // The remembered entry is a copy outside places_, so it must be dropped too or it would go on
    // answering for the cleared map.
    hasLastPlace_ = false;
    runs_.clear();
  }
}

void System::SetLanguage(const std::string& tag) {
  std::lock_guard<std::mutex> lock(mu_);
  if (tag == lang_) return;
  lang_ = tag;
  ++gen_;
  clearLayouts();
}

void System::Preload() {
  std::lock_guard<std::mutex> lock(mu_);
  // The result is dropped on purpose: the call makes the engine and leaves the default font in
  // fonts_.
  font(Style{});
}

void System::EndFrame() {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = recent_.begin(); it != recent_.end();) {
    if (frame_ - it->second >= 8) {
      it = recent_.erase(it);
    } else {
      ++it;
    }
  }
  // The ages below are measured against the new frame number: a large layout last used in frame 10
  // goes when the counter reaches 13, after two whole frames without a request.
  ++frame_;
  if (eng_) eng_->frameDone();
  std::erase_if(large_, [this](const largeLayout& l) {
    if (frame_ - l.used <= kLargeAge) return false;
    largeHeld_.push_back(l.layout);
    return true;
  });
  // This has to follow the erase above, which may release the last strong reference to a layout
  // just moved here.
  std::erase_if(largeHeld_, [](const std::weak_ptr<const text::Layout>& w) { return w.expired(); });
  // Cached glyphs, runs and placements are keyed by raw font pointers, so the caches are emptied
  // before the engine forgets its fonts. No layouts are left to age afterwards, hence the early
  // return.
  if (auto* f = eng_ ? dynamic_cast<fontForgetter*>(eng_.get()) : nullptr; f && f->fontCount() > 512) {
    ++gen_;
    clearLayouts();
    dropFontCaches();
    f->forgetFonts();
    return;
  }
  // The list is ordered by last use, so looking at the oldest entry is enough: if that one is too
  // young to go, so are the rest.
  while (oldest_ && (layoutBytes_ > kHardBudget || (layoutBytes_ > kSoftBudget && frame_ - oldest_->used >= kSoftAge))) {
    removeLayout(oldest_);
  }
  while (oldest_ && frame_ - oldest_->used > kMaxAge) removeLayout(oldest_);
}

void System::keepLarge(const std::shared_ptr<const text::Layout>& l) {
  if (large_.size() >= kLargeEntries) {
    auto lru = std::min_element(large_.begin(), large_.end(),
                                [](const largeLayout& a, const largeLayout& b) { return a.used < b.used; });
    // The weak reference is taken before the erase, while the layout is surely alive; Layout can
    // then revive it for as long as some caller holds it.
    largeHeld_.push_back(lru->layout);
    large_.erase(lru);
  }
  large_.push_back(largeLayout{l, frame_});
}

void System::dropFontCaches() {
  fonts_.clear();
  glyphs_.clear();
  places_.clear();
  hasLastPlace_ = false;
  runs_.clear();
}

// Moves an entry to the newest end, or links a new one there. A new entry has no neighbours and is
// not oldest_, so it skips the unlinking; a sole entry is also newest_ and has returned already.
void System::useLayout(cached* e) {
  e->used = frame_;
  if (e == newest_) return;
  if (e->prev || e->next || e == oldest_) unlinkLayout(e);
  e->prev = newest_;
  if (newest_) newest_->next = e;
  newest_ = e;
  if (!oldest_) oldest_ = e;
}

// prev leads to older entries and next to newer ones. The set and the byte total are left alone,
// which removeLayout takes care of.
void System::unlinkLayout(cached* e) {
  if (e->prev) e->prev->next = e->next;
  if (e->next) e->next->prev = e->prev;
  if (oldest_ == e) oldest_ = e->next;
  if (newest_ == e) newest_ = e->prev;
  e->prev = e->next = nullptr;
}

void System::removeLayout(cached* e) {
  unlinkLayout(e);
  // The lookup hashes the entry through its layout, so it must come before the delete. Callers
  // holding the layout keep it, as they share its ownership.
  if (auto it = layouts_.find(e); it != layouts_.end()) layouts_.erase(it);
  layoutBytes_ -= e->bytes;
  delete e;
}

// Also drops the large layouts and the bases, or a request after a settings change could be
// answered by, or grown from, a layout made under the old settings.
void System::clearLayouts() {
  for (cached* e = oldest_; e;) {
    cached* next = e->next;
    e->prev = e->next = nullptr;
    e = next;
  }
  oldest_ = newest_ = nullptr;
  for (cached* e : layouts_) delete e;
  layouts_.clear();
  layoutBytes_ = 0;
  marks_.clear();
  large_.clear();
  largeHeld_.clear();
  bases_.clear();
}

// An estimate, taken once when the layout is made; removal subtracts the stored figure, so the
// total stays balanced even if glyphs are made later. An ASCII text of 100 runes on one line, with
// its glyphs made, no spare capacity and the other strings empty, counts 576 + 100 + 1208 + 12872
// = 14756 bytes.
int64_t System::layoutBytes(const cached* e) {
  const text::Layout& l = *e->layout;
  const Params& p = l.Params;
  int64_t n = 576 + static_cast<int64_t>(p.Text.size() + p.Spans.size() + p.Ellipsis.size() + p.Style.Family.size() +
                                         p.Style.Features.size() + p.Style.Lang.size());
  n += 4 * static_cast<int64_t>(l.Runes.capacity()) + 8 * static_cast<int64_t>(l.Runes.size()) + 8;
  if (l.Lines.capacity() > 1) n += 152 * static_cast<int64_t>(l.Lines.capacity());
  for (const Line& line : l.Lines) {
    // A line whose glyphs are not made yet holds a copy of them as shaped, some 24 bytes each.
    const int64_t later = line.Glyphs.made() ? 0 : 24 * (line.End - line.Start);
    n += 56 * static_cast<int64_t>(line.Glyphs.capacity()) + later + 72 * (line.End - line.Start) + 72;
  }
  return n;
}

size_t System::cachedLayouts() {
  std::lock_guard<std::mutex> lock(mu_);
  return layouts_.size();
}
int64_t System::cachedBytes() {
  std::lock_guard<std::mutex> lock(mu_);
  return layoutBytes_;
}
size_t System::cachedFonts() {
  std::lock_guard<std::mutex> lock(mu_);
  return fonts_.size();
}
size_t System::cachedGlyphs() {
  std::lock_guard<std::mutex> lock(mu_);
  return glyphs_.size();
}
uint64_t System::linesKept() {
  std::lock_guard<std::mutex> lock(mu_);
  return kept_;
}
void System::setShortcuts(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  shortcuts_ = on;
}
uint64_t System::frameCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return frame_;
}

// Undoes the sRGB curve per channel before weighing, and ignores alpha. Black gives 0.5 and so
// class 0, grey 128 has luminance about 0.216 and gives 1.36, class 1, and white gives 4.5, capped
// to class 3. The classes change at luminances 0.125, 0.375 and 0.625.
Shade ShadeOf(scene::Color c) {
  auto lin = [](uint8_t v) {
    double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  double y = 0.2126 * lin(c.R) + 0.7152 * lin(c.G) + 0.0722 * lin(c.B);
  return static_cast<Shade>(std::trunc(std::min(4 * y + 0.5, 3.0)));
}

}  // namespace kivo::text
