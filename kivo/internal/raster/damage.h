// Renderer: the retained CPU renderer of one window. It owns the frame buffer and a private
// copy of the previous frame's display list; each frame it compares the new scene with that
// copy, redraws only the rectangles that changed and returns them, so that the platform can
// present only what changed. The whole frame is redrawn when nothing is remembered, the size,
// clear colour or text contrast and gamma changed, an atlas was replaced or lost its change
// log, or the damage reaches half the frame. A scrolled area that moved by whole pixels has
// its pixels moved, and only what the move uncovered or changed is drawn.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "kivo/internal/raster/draw.h"
#include "kivo/internal/raster/image.h"
#include "kivo/internal/scene/atlas.h"
#include "kivo/internal/scene/scene.h"

namespace kivo::raster {

// Where an atlas stood when a frame was remembered.
struct atlasMark {
  std::shared_ptr<scene::Atlas> atlas;
  uint64_t gen = 0;
  uint64_t version = 0;

  // Stores a; a missing atlas leaves the two numbers as they were.
  void set(const std::shared_ptr<scene::Atlas>& a);
  // The rectangles changed since the mark into out, and false when the atlas cannot list
  // them (replaced, appeared, disappeared, new generation, or log too short).
  bool changes(const std::shared_ptr<scene::Atlas>& a, std::vector<IRect>& out) const;
};

// The damage list of a frame. The drawer walks the op list once per rectangle, so one more
// rectangle costs about as much as drawing kRectPixels pixels plus kOpPixels per op: two
// rectangles merge only when their union draws no more than the two apart plus that cost.
// Small changes far apart (the numbers of a chart, a label and its bar) stay apart and a
// long thin edge never joins a wide strip, on frames that draw and on frames that moved a
// scrolled area alike. Past kDamageRects entries, the pair whose union adds the fewest
// pixels merges.
constexpr int64_t kRectPixels = 256, kOpPixels = 2;
constexpr size_t kDamageRects = 32;

// Adds r to the damage list, merging where the union costs no more than `cost` pixels over
// the two. Every rectangle added lies whole inside one entry afterwards.
void addRect(std::vector<IRect>& list, IRect r, int64_t cost = kRectPixels);
// Adds to list the part of r outside hole, as up to four bands.
void addAround(std::vector<IRect>& list, const IRect& r, const IRect& hole, int64_t cost = kRectPixels);
// The integer cover of a float rectangle with one pixel of margin for anti-aliasing.
IRect outset(const scene::Rect& r);

class Renderer {
 public:
  // Draws the frame into Image and returns the damage: only pixels inside the returned
  // rectangles changed. The list is reused by the next call.
  const std::vector<IRect>& Render(Scene& s);
  // Frees the pixel buffer and forgets everything; the next Render redraws all.
  void Release();
  // Appends one integer rectangle per op from op `from` on to out: what the op may touch, cut
  // by its clips.
  std::vector<IRect>& opBounds(const Scene& s, std::vector<IRect>& out, size_t from = 0);

  raster::Image Image;  // after every Render, the complete current frame
  uint64_t Moves = 0;   // frames that moved a scrolled area's pixels instead of drawing them
  uint64_t RunsTaken = 0;  // copied runs (scene::KeptRun) taken as alike without comparing their ops
  // A frame whose ops are last frame's but for boxes and clips that changed only off the screen
  // takes them all as kept, without comparing the list (tests turn it off to compare).
  bool KeepUnseen = true;
  uint64_t UnseenFrames = 0;  // frames that did
  // Frames that brought back the pixels beneath a backdrop effect from its kept copy instead of
  // drawing what lies there.
  uint64_t BroughtBack() const { return d.broughtBack; }

 private:
  friend void Render(raster::Image& dst, Scene& s);

  // A scrolled area whose pixels move instead of being drawn again.
  struct move {
    IRect area;  // pixels every clip above the box's content covers fully, in both frames,
                 // that its ops reach in either
    IRect hull;  // all its ops reach in either frame
    int64_t dx = 0, dy = 0;
    size_t from = 0, to = 0;        // the content's ops last frame
    size_t newFrom = 0, newTo = 0;  // and this frame
    std::vector<IRect> corners;     // partly covered squares of rounded clips and fills
  };

  // Adds r to the frame's damage.
  void hurt(const IRect& r);
  bool whole(const Scene& s);
  // Finds the ops from the list's start on that are last frame's as they were (kept) and the
  // glyphs from its start on that those show alike (keptGlyphs): their copies stay, their
  // bounds hold and they damage nothing. None when the atlases' changes are not listed.
  void keptPrefix(const Scene& s, bool listed);
  bool diff(const Scene& s);
  // Whether last frame's op i and this frame's op j are one plain box or clip that only changed its
  // rectangle (after last frame's op moved by (dx, dy)); if so, damages what it draws
  // differently: all but the inside both share.
  bool resized(size_t i, const Scene& s, size_t j, int64_t dx = 0, int64_t dy = 0);
  // The same without damaging: whether it is such a box or clip, whose bounds this frame are
  // nowBounds, and if so all it reaches in either frame and the part of that it draws alike.
  bool resizedArea(size_t i, const Scene& s, size_t j, int64_t dx, int64_t dy, const IRect& nowBounds, IRect& all,
                   IRect& keep) const;
  // Whether last frame's op i and this frame's are such a box or clip that changed only off the
  // screen: its bounds are the same, and it damages nothing.
  bool unseen(size_t i, const Scene& s) const;
  // Whether this frame's scrolled areas are last frame's, where they were.
  bool sameScrolls(const Scene& s) const;
  // Whether last frame's op i and this frame's op j are one glyph run (after last frame's op
  // moved by (dx, dy)) whose glyphs changed only their colours (the newest words of a reply
  // fading in); if so, damages the glyphs that did, or whose atlas texels changed.
  bool recoloured(size_t i, const Scene& s, size_t j, int64_t dx = 0, int64_t dy = 0);
  // Whether last frame's op i and this frame's op j are one glyph run (after last frame's op
  // moved by (dx, dy)) that only gained glyphs at its end (a letter typed, a word streamed),
  // or, in place, lost some there; if so, damages those glyphs only.
  bool grown(size_t i, const Scene& s, size_t j, int64_t dx = 0, int64_t dy = 0);
  // Damages what changed between last frame's ops [o0, o1) and this frame's [n0, n1).
  void compare(const Scene& s, size_t o0, size_t o1, size_t n0, size_t n1);
  // The move (dx, dy) most boxes of a scrolled area's content made, starting from the
  // offsets' change; unchanged when none moved intact.
  void moveVotes(const Scene& s, const scene::ScrollArea& was, const scene::ScrollArea& now, int64_t& dx,
                 int64_t& dy) const;
  // Whether each box of a scrolled area's content that moveVotes asks is last frame's op at
  // the same place in the content, where it was: then, with the offset unchanged, the boxes
  // vote to stay (each votes for staying; only boxes drawn twice at one place could give
  // another move more votes, and staying is drawn right whatever the votes).
  bool votersStayed(const Scene& s, const scene::ScrollArea& was, const scene::ScrollArea& now) const;
  // Pairs this frame's ops [n0, n1) in order with last frame's [o0, o1) that they are, moved
  // by (dx, dy): each with the first after the last pair. What pairs with nothing goes to
  // lostOld and lostNew.
  void pairUp(const Scene& s, size_t o0, size_t o1, size_t n0, size_t n1, int64_t dx, int64_t dy);
  // Damages what changed in a moved area's content, pairing ops that only moved.
  void compareMoved(const Scene& s);
  // Plans the move of one scrolled area; false when no area can move.
  bool planMove(const Scene& s);
  // Damages the uncovered strip, the content's edges and what else draws over the area, of
  // the ops before oldEnd (last frame) and newEnd (this frame).
  void moveDamage(const Scene& s, size_t oldEnd = SIZE_MAX, size_t newEnd = SIZE_MAX);
  // Finds the frame's first backdrop effect, last frame's op o and this frame's e, when it
  // stayed as it was and a moved area's content lies before it: the ops before it can be
  // compared alone, and their damage is where the pixels beneath it changed.
  bool splitAt(const Scene& s, size_t& o, size_t& e) const;
  // Tells the drawer what it may bring back beneath effect op e when the frame draws it: all
  // but `under`, the damage of the ops before it.
  // stays: nothing beneath it changed where its backdrop reads (see keptBeneath).
  void findBeneath(size_t e, bool stays);
  // Moves the area's pixels of last frame.
  void shiftPixels();
  bool same(size_t i, const Scene& s, size_t j, float dx = 0, float dy = 0) const;
  // Widens the damage for every backdrop effect but op `stays`, whose backdrop stays.
  void addBackdrops(const Scene& s, size_t stays = SIZE_MAX);
  void remember(const Scene& s);
  // The part of remember that copies the scene's lists for the next frame's diff, past what
  // keptPrefix found kept. It runs alongside the first bands: nothing in drawing reads those
  // copies.
  void keep(const Scene& s);
  void resize(const Scene& s);

  drawer d;
  bool valid = false;
  int64_t w = 0, h = 0;
  scene::Color clear;
  scene::TextParams text;  // they turn every glyph's coverage into pixels
  std::vector<Op> ops;
  std::vector<scene::Glyph> glyphs;
  std::vector<scene::EffectOp> effects;
  std::vector<IRect> bounds, next;
  std::vector<uint64_t> versions;
  size_t kept = 0, keptGlyphs = 0;  // see keptPrefix
  // The ops keptPrefix took that changed off the screen only, and where its walk stood at the
  // first of them (op, glyph, runs taken).
  std::vector<size_t> unseenOps;
  std::array<size_t, 3> before{};
  atlasMark mask, color;
  std::vector<IRect> damage;
  int64_t rectCost = kRectPixels;  // what one more damage rectangle costs this frame
  std::vector<IRect> clips;
  std::vector<IRect> maskChanges, colorChanges;  // this frame's atlas changes, for same()
  // The copied runs (scene::KeptRun) of last frame and of this one, by start, longest first.
  std::vector<scene::KeptRun> runs, nowRuns;
  std::vector<scene::ScrollArea> scrolls;        // last frame's scrolled areas
  bool moving = false;
  move mv;
  std::vector<std::pair<uint64_t, size_t>> keyed;  // pairUp's ops of last frame by key
  std::vector<size_t> lostOld, lostNew;            // and what it left without a pair
  std::vector<size_t> cornered;  // this frame's ops it paired whose corners must be drawn again
  std::vector<IRect> under;      // findBeneath's damage
};

}  // namespace kivo::raster
