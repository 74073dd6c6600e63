// Glyph atlas management: glyphs rasterised once per (font, glyph, scale, phase, shade,
// subpixel) into the mask or colour atlas; coverage masks drawn by callbacks, kept per frame
// until they recur; and, when an atlas runs out of room in a frame, eviction of everything
// not used in that frame, growth and repacking so that the frame can be painted again.
// Also the joined glyph runs and decoration strokes that the painter asks for.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "kivo/internal/text/spans.h"
#include "kivo/internal/text/system_internal.h"

namespace kivo::text {
namespace {

// Also bounds the buffer read and the atlas request for one glyph. Anything larger is treated like
// a blank glyph.
constexpr int kMaxGlyphSide = 2048;

// Rounds the scale to the nearest 1/256 so that nearly equal floats share cached images: 1.0 gives
// 256 and 1.25 gives 320. The negated test also sends NaN to 0, and the cap keeps the cast within
// 32 bits.
uint32_t scaleKey(float scale) {
  double s = 256.0 * static_cast<double>(scale) + 0.5;
  if (!(s >= 0)) return 0;
  if (s > 4e9) return 4000000000u;
  return static_cast<uint32_t>(s);
}

// Folds shades that the font does not tell apart into one value, so that they share a cache entry.
// Shade 4 survives only on a font that thickens; otherwise it becomes 3 on a shaded font and 0 on
// an unshaded one.
Shade shadeFor(const Font* f, Shade shade) {
  if (shade == 4 && f->thickens) return 4;
  if (!f->shaded) return 0;
  if (shade == 5) return 5;
  return shade > 3 ? 3 : shade;
}

bool inColor(const GlyphImage& g) { return g.Colored || g.Subpixel; }

}  // namespace

// Transient masks last until here, so their atlas area and their table are dropped together.
// Resetting rooms_ lets the first MakeRoom of the new frame try without forced growth.
void System::BeginFrame() {
  std::lock_guard<std::mutex> lock(mu_);
  MaskAtlas->DropTransient();
  transient_.clear();
  full_[0] = full_[1] = false;
  want_[0] = want_[1] = 0;
  wantSize_[0] = wantSize_[1] = scene::IPoint{};
  rooms_ = 0;
}

// Also stores whether subpixel text is on. Later glyph requests are cut down to that answer, so a
// change in the engine is not noticed until this is called again.
scene::TextParams System::TextParams() {
  std::lock_guard<std::mutex> lock(mu_);
  auto [params, on] = eng()->textParams();
  subpixel_ = on;
  return params;
}

float System::Baseline(float y) {
  std::lock_guard<std::mutex> lock(mu_);
  return eng()->baseline(y);
}

// The count rises for every refused image and every transient mask handed out. Two equal readings
// mean that neither happened in between.
uint64_t System::Fleeting() {
  std::lock_guard<std::mutex> lock(mu_);
  return fleeting_;
}

bool System::Full() {
  std::lock_guard<std::mutex> lock(mu_);
  return full_[0] || full_[1];
}

GlyphImage System::Glyph(const Font* font, uint32_t id, Shade shade, bool subpixel, float scale, float x) {
  std::lock_guard<std::mutex> lock(mu_);
  return glyphLocked(font, id, shade, subpixel, scale, x);
}

// Expects mu_ to be held. Shade and subpixel are normalised before the key is built, so requests
// that would give the same picture meet in one entry.
GlyphImage System::glyphLocked(const Font* font, uint32_t id, Shade shade, bool subpixel, float scale, float x) {
  if (!font) return {};
  shade = shadeFor(font, shade);
  subpixel = subpixel && subpixel_;
  auto [phase, n, shift] = place(font, subpixel, scale, x);
  glyphKey key{font, id, scaleKey(scale), static_cast<uint8_t>(phase), shade, subpixel};
  auto it = glyphs_.find(key);
  if (it == glyphs_.end()) {
    // An empty image can mean a blank glyph or a full atlas, and only the second raises failed_.
    // Blank glyphs are cached, while a refusal is not, so that the glyph is tried again after
    // MakeRoom.
    int64_t before = failed_;
    atlasEntry e{rasterize(font, id, shade, subpixel, scale, static_cast<float>(phase) / static_cast<float>(n)), 0};
    if (failed_ != before) {
      e.img.OK = false;
      return e.img;
    }
    it = glyphs_.emplace(key, e).first;
  }
  it->second.used = frame_;
  GlyphImage img = it->second.img;
  // The shift goes on the returned copy only. The cached image serves pens both with and without
  // the carry to the next pixel.
  img.Left += static_cast<float>(shift);
  return img;
}

// Splits the pen's fraction into one of n phases and a whole-pixel carry. With n = 4 and x = 10.9,
// rounding gives floor(4.1) = 4, which wraps to phase 0 with shift 1; without rounding it is
// floor(3.6) = 3 with no shift.
std::tuple<int, int, int> System::place(const Font* font, bool subpixel, float scale, float x) {
  placeKey key{font, scaleKey(scale), subpixel};
  // Glyphs of one run usually repeat the same key, so the last answer is kept in front of the map.
  if (!hasLastPlace_ || !(key == lastPlaceKey_)) {
    auto it = places_.find(key);
    if (it == places_.end()) {
      auto [n, round] = eng()->positions(*font, scale, subpixel);
      // At least one phase, because callers divide by n.
      it = places_.emplace(key, placement{std::max(n, 1), round}).first;
    }
    lastPlaceKey_ = key;
    lastPlace_ = it->second;
    hasLastPlace_ = true;
  }
  int n = lastPlace_.n;
  double xd = static_cast<double>(x);
  double f = std::isfinite(xd) ? xd - std::floor(xd) : 0;
  // The cap matters when x is a tiny negative number: x - floor(x) can then round up to exactly 1,
  // which would give phase n.
  if (!lastPlace_.round) return {std::min(static_cast<int>(f * n), n - 1), n, 0};
  int r = static_cast<int>(std::floor(f * n + 0.5));
  if (r >= n) return {0, n, 1};
  return {r, n, 0};
}

// Returns an empty image both for unusable bitmaps and for a refused allocation; glyphLocked tells
// them apart through failed_.
GlyphImage System::rasterize(const Font* font, uint32_t id, Shade shade, bool subpixel, float scale, float offset) {
  bitmap b = eng()->glyph(*font, id, scale, offset, shade, subpixel);
  if (b.w < 1 || b.w > kMaxGlyphSide || b.h < 1 || b.h > kMaxGlyphSide) return {};
  // Subpixel coverage needs a value per channel, so it lives in the four-byte atlas beside colour
  // glyphs.
  bool color = b.color || b.subpixel;
  size_t bpp = color ? 4 : 1;
  if (b.pix.size() < static_cast<size_t>(b.w) * static_cast<size_t>(b.h) * bpp) return {};
  std::optional<scene::AtlasPlace> at = alloc(color, b.w, b.h);
  if (!at) return {};
  scene::Atlas& atlas = color ? *ColorAtlas : *MaskAtlas;
  atlas.Put(at->X, at->Y, b.w, b.h, b.pix.data(), static_cast<int64_t>(b.w) * static_cast<int64_t>(bpp));
  GlyphImage img;
  img.OK = true;
  img.Colored = b.color;
  img.Subpixel = b.subpixel && !b.color;
  img.Thin = font->thin && !b.color;
  img.X = static_cast<uint16_t>(at->X);
  img.Y = static_cast<uint16_t>(at->Y);
  img.W = static_cast<uint16_t>(b.w);
  img.H = static_cast<uint16_t>(b.h);
  img.Left = static_cast<float>(b.left);
  img.Top = static_cast<float>(b.top);
  return img;
}

// Records what did not fit so that MakeRoom can size the atlas. A refused 100 by 100 image adds
// 101 * 101 = 10201 to the area and raises the minimum side to 101. Index 0 is the mask atlas, 1
// the colour atlas.
void System::refused(int i, int w, int h) {
  full_[i] = true;
  want_[i] += static_cast<int64_t>(w + 1) * (h + 1);
  wantSize_[i].X = std::max<int64_t>(wantSize_[i].X, w + 1);
  wantSize_[i].Y = std::max<int64_t>(wantSize_[i].Y, h + 1);
  ++failed_;
  ++fleeting_;
}

std::optional<scene::AtlasPlace> System::alloc(bool color, int w, int h) {
  scene::Atlas& atlas = color ? *ColorAtlas : *MaskAtlas;
  // An atlas still at version 0 may grow on the spot, which spares the first image a refusal: 30
  // by 30 needs 31 each way. Later growth is left to makeRoom, which also updates the stored
  // positions.
  if (atlas.Version() == 0) {
    while (atlas.W < w + 1 || atlas.H < h + 1) {
      if (!atlas.Grow()) break;
    }
  }
  scene::AtlasPlace at = atlas.Alloc(w, h);
  if (at.OK) return at;
  refused(color ? 1 : 0, w, h);
  return std::nullopt;
}

// Runs draw with mu_ held, so the callback must not call locking methods of this class. The pixels
// it returns are copied by Put before the lock is released.
GlyphImage System::Mask(uint64_t key, const std::function<MaskBits()>& draw) {
  std::lock_guard<std::mutex> lock(mu_);
  if (auto it = masks_.find(key); it != masks_.end()) {
    it->second.used = frame_;
    return it->second.img;
  }
  if (auto it = transient_.find(key); it != transient_.end()) {
    ++fleeting_;
    return it->second;
  }
  auto rec = recent_.find(key);
  // Only a record from another frame counts as a recurrence. A repaint of the same frame after
  // MakeRoom finds its own record and stays transient.
  bool again = rec != recent_.end() && rec->second != frame_;
  MaskBits bits = draw ? draw() : MaskBits{};
  if (bits.W <= 0 || bits.H <= 0 || !bits.Pix) return {};
  // A one-off mask goes to the transient area, which BeginFrame clears at once; a recurring one
  // earns a lasting place.
  scene::AtlasPlace at = again ? MaskAtlas->Alloc(bits.W, bits.H) : MaskAtlas->AllocTransient(bits.W, bits.H);
  if (!at.OK) {
    refused(0, bits.W, bits.H);
    return {};
  }
  MaskAtlas->Put(at.X, at.Y, bits.W, bits.H, bits.Pix, bits.W);
  GlyphImage img;
  img.OK = true;
  img.X = static_cast<uint16_t>(at.X);
  img.Y = static_cast<uint16_t>(at.Y);
  img.W = static_cast<uint16_t>(bits.W);
  img.H = static_cast<uint16_t>(bits.H);
  if (again) {
    recent_.erase(rec);
    masks_[key] = atlasEntry{img, frame_};
  } else {
    transient_[key] = img;
    recent_[key] = frame_;
    ++fleeting_;
  }
  return img;
}

// Images handed out earlier in the frame may hold stale positions afterwards, so the caller has to
// fetch them again and repaint.
void System::MakeRoom() {
  std::lock_guard<std::mutex> lock(mu_);
  ++rooms_;
  for (int i = 0; i < 2; ++i) {
    // A second call in one frame means that the area estimate was not enough, so growth is forced
    // even if the area looks sufficient.
    if (full_[i]) makeRoom(i == 1, want_[i], wantSize_[i], rooms_ > 1);
  }
  full_[0] = full_[1] = false;
  want_[0] = want_[1] = 0;
  wantSize_[0] = wantSize_[1] = scene::IPoint{};
}

void System::Evict() {
  std::lock_guard<std::mutex> lock(mu_);
  makeRoom(false, 0, scene::IPoint{}, false);
  makeRoom(true, 0, scene::IPoint{}, false);
}

// Keeps the entries used in this frame, sizes the atlas for them plus the refused area, and
// repacks. Expects mu_ to be held.
void System::makeRoom(bool color, int64_t want, scene::IPoint minSize, bool grow) {
  scene::Atlas& atlas = color ? *ColorAtlas : *MaskAtlas;
  std::vector<GlyphImage*> live;
  if (!color) {
    // Transient masks are dropped, but the repaint will ask for them again, so their area is still
    // counted.
    for (const auto& [k, img] : transient_) want += static_cast<int64_t>(img.W + 1) * (img.H + 1);
    transient_.clear();
    atlas.DropTransient();
    for (auto it = masks_.begin(); it != masks_.end();) {
      if (it->second.used == frame_) {
        live.push_back(&it->second.img);
        ++it;
      } else {
        it = masks_.erase(it);
      }
    }
  }
  for (auto it = glyphs_.begin(); it != glyphs_.end();) {
    const GlyphImage& g = it->second.img;
    // Blank glyphs occupy no atlas space, so evicting them would gain nothing.
    if (!g.OK || inColor(g) != color) {
      ++it;
    } else if (it->second.used == frame_) {
      live.push_back(&it->second.img);
      ++it;
    } else {
      it = glyphs_.erase(it);
    }
  }
  for (auto it = runs_.begin(); it != runs_.end();) {
    if (inColor(it->second.img) != color) {
      ++it;
    } else if (it->second.used == frame_) {
      live.push_back(&it->second.img);
      ++it;
    } else {
      it = runs_.erase(it);
    }
  }
  std::vector<scene::IRect> rects;
  rects.reserve(live.size());
  // rects follows the order of live, which lets the new corners be written back by index.
  for (GlyphImage* g : live) {
    rects.push_back(scene::IRect::Of(g->X, g->Y, g->X + g->W, g->Y + g->H));
    want += static_cast<int64_t>(g->W + 1) * (g->H + 1);
  }
  if (grow) atlas.Grow();
  // Asks for twice the needed area, since packing wastes some. Two live and one refused 100 by 100
  // image need 2 * 30603 = 61206, which fits 256 * 256 = 65536 without growth.
  while (atlas.W * atlas.H < 2 * want || atlas.W < minSize.X || atlas.H < minSize.Y) {
    if (!atlas.Grow()) break;
  }
  std::vector<scene::IPoint> corners;
  if (atlas.Repack(rects, &corners)) {
    for (size_t i = 0; i < live.size(); ++i) {
      live[i]->X = static_cast<uint16_t>(corners[i].X);
      live[i]->Y = static_cast<uint16_t>(corners[i].Y);
    }
    return;
  }
  // The repack failed, so the atlas is emptied and every entry that points into it must go too; a
  // survivor would show foreign pixels. The repaint then rasterises everything anew.
  atlas.Reset();
  for (auto it = glyphs_.begin(); it != glyphs_.end();) {
    if (it->second.img.OK && inColor(it->second.img) == color) {
      it = glyphs_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = runs_.begin(); it != runs_.end();) {
    if (inColor(it->second.img) == color) {
      it = runs_.erase(it);
    } else {
      ++it;
    }
  }
  if (!color) masks_.clear();
}

// ---- Joined glyph runs ----

bool System::JoinsGlyphs() {
  std::lock_guard<std::mutex> lock(mu_);
  return eng()->join();
}

// True when the two images, placed at their pens, both have ink on some common pixel. Overlapping
// boxes alone are not enough.
bool System::Shares(const GlyphImage& a, float ax, float ay, const GlyphImage& b, float bx, float by) {
  if (!a.OK || !b.OK || a.Colored || b.Colored || a.Subpixel != b.Subpixel) return false;
  auto trunc = [](float v) { return std::isfinite(v) ? static_cast<int64_t>(v) : 0; };
  scene::IRect ra = scene::IRect::Of(trunc(ax), trunc(ay), trunc(ax) + a.W, trunc(ay) + a.H);
  scene::IRect rb = scene::IRect::Of(trunc(bx), trunc(by), trunc(bx) + b.W, trunc(by) + b.H);
  if (!ra.Overlaps(rb)) return false;
  scene::IRect in = ra.Intersect(rb);
  std::lock_guard<std::mutex> lock(mu_);
  const scene::Atlas& atlas = a.Subpixel ? *ColorAtlas : *MaskAtlas;
  // Maps a screen pixel back into the image's atlas cell. Coordinates outside the atlas count as
  // no ink.
  auto inked = [&](const GlyphImage& g, const scene::IRect& r, int64_t x, int64_t y) {
    int64_t px = g.X + (x - r.Min.X), py = g.Y + (y - r.Min.Y);
    if (px < 0 || py < 0 || px >= atlas.W || py >= atlas.H) return false;
    const uint8_t* p = &atlas.Pix[static_cast<size_t>((py * atlas.W + px) * atlas.BPP)];
    if (atlas.BPP == 1) return p[0] != 0;
    // The fourth byte is not consulted; coverage is in the first three.
    return p[0] != 0 || p[1] != 0 || p[2] != 0;
  };
  for (int64_t y = in.Min.Y; y < in.Max.Y; ++y) {
    for (int64_t x = in.Min.X; x < in.Max.X; ++x) {
      if (inked(a, ra, x, y) && inked(b, rb, x, y)) return true;
    }
  }
  return false;
}

GlyphImage System::GlyphRun(const Font* font, std::span<const uint32_t> ids, std::span<const float> pens,
                            Shade shade, float scale, bool subpixel) {
  if (ids.empty() || ids.size() != pens.size()) return {};
  std::vector<GlyphImage> imgs;
  imgs.reserve(ids.size());
  // Glyph takes mu_ itself and the mutex is not recursive, so this loop has to finish before the
  // lock below.
  for (size_t i = 0; i < ids.size(); ++i) imgs.push_back(Glyph(font, ids[i], shade, subpixel, scale, pens[i]));
  std::lock_guard<std::mutex> lock(mu_);
  if (!font) return {};
  shade = shadeFor(font, shade);
  subpixel = subpixel && subpixel_;
  // Offsets are relative to the first pen's whole pixel, so a run moved by whole pixels reuses its
  // image. Glyphs 200 and 100 at pens 10 and 12, scale 1 and shade 0 give "2560 200@0+0 100@2+0",
  // and so do pens 11 and 13.
  std::string key = fmt::format("{}{}{}", scaleKey(scale), static_cast<char>('0' + shade), subpixel ? "s" : "");
  double base = std::floor(static_cast<double>(pens[0]));
  for (size_t i = 0; i < ids.size(); ++i) {
    auto [phase, n, shift] = place(font, subpixel, scale, pens[i]);
    int64_t off = static_cast<int64_t>(std::floor(static_cast<double>(pens[i])) - base) + shift;
    fmt::format_to(std::back_inserter(key), " {}@{}+{}", ids[i], off, phase);
  }
  runKey rk{font, std::move(key)};
  if (auto it = runs_.find(rk); it != runs_.end()) {
    it->second.used = frame_;
    return it->second.img;
  }

  // Sum the images' coverage over their union, clamped.
  bool any = false;
  scene::IRect u;
  bool sub = false;
  bool first = true;
  for (size_t i = 0; i < imgs.size(); ++i) {
    const GlyphImage& g = imgs[i];
    if (!g.OK) continue;
    if (first) {
      sub = g.Subpixel;
      first = false;
    }
    // Left already includes the carry from place. Two 5-wide boxes with Left 1 at pens 10 and 12
    // start at 1 and 3, so the union runs from 1 to 8 and is 7 wide.
    int64_t x0 = static_cast<int64_t>(std::floor(static_cast<double>(pens[i])) - base) + static_cast<int64_t>(g.Left);
    int64_t y0 = static_cast<int64_t>(g.Top);
    scene::IRect r = scene::IRect::Of(x0, y0, x0 + g.W, y0 + g.H);
    u = any ? u.Union(r) : r;
    any = true;
  }
  if (!any || u.Empty()) return {};
  int64_t w = u.Dx(), h = u.Dy();
  if (w < 1 || w > 4096 || h < 1 || h > 2048) return {};
  int64_t bpp = sub ? 4 : 1;
  const scene::Atlas& src = sub ? *ColorAtlas : *MaskAtlas;
  // Sixteen bits hold sums above 255, such as 200 + 100 = 300, until they are clamped below.
  std::vector<uint16_t> acc(static_cast<size_t>(w * h * bpp), 0);
  for (size_t i = 0; i < imgs.size(); ++i) {
    const GlyphImage& g = imgs[i];
    // Source rows are read with the stride and pixel size of one atlas, so images from the other
    // are left out.
    if (!g.OK || (g.Subpixel || g.Colored) != sub) continue;
    int64_t x0 = static_cast<int64_t>(std::floor(static_cast<double>(pens[i])) - base) + static_cast<int64_t>(g.Left) - u.Min.X;
    int64_t y0 = static_cast<int64_t>(g.Top) - u.Min.Y;
    for (int64_t y = 0; y < g.H; ++y) {
      const uint8_t* row = &src.Pix[static_cast<size_t>(((g.Y + y) * src.W + g.X) * bpp)];
      uint16_t* dst = &acc[static_cast<size_t>(((y0 + y) * w + x0) * bpp)];
      for (int64_t k = 0; k < g.W * bpp; ++k) dst[k] = static_cast<uint16_t>(dst[k] + row[k]);
    }
  }
  std::vector<uint8_t> pix(acc.size());
  for (size_t k = 0; k < acc.size(); ++k) pix[k] = static_cast<uint8_t>(std::min<uint16_t>(acc[k], 255));
  std::optional<scene::AtlasPlace> at = alloc(sub, static_cast<int>(w), static_cast<int>(h));
  if (!at) return {};
  scene::Atlas& dstAtlas = sub ? *ColorAtlas : *MaskAtlas;
  dstAtlas.Put(at->X, at->Y, w, h, pix.data(), w * bpp);
  GlyphImage img;
  img.OK = true;
  img.Subpixel = sub;
  img.Thin = font->thin;
  img.X = static_cast<uint16_t>(at->X);
  img.Y = static_cast<uint16_t>(at->Y);
  img.W = static_cast<uint16_t>(w);
  img.H = static_cast<uint16_t>(h);
  // Relative to the whole pixel of the first pen, like the offsets in the key.
  img.Left = static_cast<float>(u.Min.X);
  img.Top = static_cast<float>(u.Min.Y);
  runs_[rk] = atlasEntry{img, frame_};
  return img;
}

// ---- Decorations ----

std::vector<Stroke> System::Decorate(const text::Layout* layout, int row, int64_t i, int64_t j, Decoration d,
                                     float x, float y, float scale, float thickness) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!layout || row < 0 || static_cast<size_t>(row) >= layout->Lines.size()) return {};
  const Line& line = layout->Lines[static_cast<size_t>(row)];
  // Clamps [i, j) to the row's glyphs; an empty or reversed range yields no strokes.
  i = std::max<int64_t>(i, 0);
  j = std::min<int64_t>(j, static_cast<int64_t>(line.Glyphs.size()));
  if (i >= j) return {};
  Style style = layout->Params.Style;
  if (!layout->Params.Spans.empty()) {
    // The first glyph decides the font for the whole range. Spans are told apart by their ends:
    // with ends 2 and 4, cluster 2 skips the first span and takes the second. Fields left empty or
    // zero keep the layout's style.
    int64_t cluster = line.Glyphs[static_cast<size_t>(i)].Cluster;
    for (const Span& s : DecodeSpans(layout->Params.Spans)) {
      if (s.End <= cluster) continue;
      if (!s.Family.empty()) style.Family = s.Family;
      if (s.Size > 0) style.Size = s.Size;
      if (s.Weight > 0) style.Weight = s.Weight;
      if (s.Italic) style.Italic = true;
      if (s.LetterSpacing != 0) style.LetterSpacing = s.LetterSpacing;
      if (!s.Features.empty()) style.Features = s.Features;
      if (!s.Lang.empty()) style.Lang = s.Lang;
      break;
    }
  }
  const Font* f = font(style);
  if (!f) return {};
  decoRange dr{layout, &line, i, j, f, x, y, scale, d};
  std::vector<Stroke> strokes = eng()->decorate(dr);
  if (thickness > 0) {
    // Whole device pixels, never below one: 0.75 at scale 2 gives 2, and 0.3 at scale 1 gives 1.
    float t = std::max(static_cast<float>(std::round(static_cast<double>(thickness) * static_cast<double>(scale))), 1.0f);
    for (Stroke& s : strokes) {
      // This is twice the new top; halving comes with the rounding. For 10.25 to 11.5 and t = 2 it
      // is 19.75, so the top becomes 10 and the bottom 12, close to the old centre.
      float mid = (s.Top + s.Bottom - t);
      s.Top = static_cast<float>(std::round(static_cast<double>(mid) * 0.5));
      s.Bottom = s.Top + t;
    }
  }
  return strokes;
}

}  // namespace kivo::text
