/*
 * Compiles small SVG documents held in strings and checks the resulting render tree: document size
 * and view, matrices, drawn shapes and their bounds, paints, flags and the limits on expansion.
 * Nearly all tests go through compileDoc, flatten the tree with leaves, and read a leaf's shape,
 * or its origin through originOf. The budget test drives the compiler object itself, because it
 * reads a counter on it after the run. The last test compiles no document: it builds random paths
 * and compares the dashes really cut with the count predicted for them.
 */
#include "kivo/internal/svg/compile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "kivo/internal/svg/stroke.h"

#include "kivo/internal/svg/svgtest.h"

namespace kivo::svg {
namespace {

using testing::compileDoc;

// The shapes of a render tree in painting order.
std::vector<const node*> leaves(const node& n) {
  // The pointers lead into the tree under n, so the compiled document must stay alive while the
  // result is in use.
  std::vector<const node*> out;
  // A std::function rather than auto, because the lambda has to call itself by name. A node is
  // pushed before its kids, which gives painting order and lets tests index leaves in document
  // order.
  std::function<void(const node&)> rec = [&](const node& k) {
    if (k.shape) out.push_back(&k);
    for (const node& c : k.kids) rec(c);
  };
  rec(n);
  return out;
}

// Counts n itself as well as everything below it, so a caller that wants the nodes under a root
// subtracts one.
size_t countNodes(const node& n) {
  size_t c = 1;
  for (const node& k : n.kids) c += countNodes(k);
  return c;
}

// The device position of a leaf's path origin: the product of the matrices down to it.
point originOf(const node& root, const node* leaf) {
  // Walks down carrying the matrix product so far, parent on the left, and returns true as soon as
  // the leaf is found so that the search stops. The leaf is recognised by address: it must come
  // from this very tree, not from a copy.
  std::function<bool(const node&, const matrix&, point&)> rec = [&](const node& n, const matrix& m, point& out) {
    const matrix nm = mul(m, n.m);
    if (&n == leaf) {
      out = apply(nm, {0, 0});
      return true;
    }
    for (const node& k : n.kids) {
      if (rec(k, nm, out)) return true;
    }
    return false;
  };
  point p;
  // A leaf from another tree fails the test here, and p is then returned without having been set
  // by the search.
  EXPECT_TRUE(rec(root, matrix{}, p));
  return p;
}

TEST(Compile, DocumentSize) {
  struct Case {
    const char* attrs;
    double w, h;
    box view;
  };
  // With a viewBox and one side given, the other follows its ratio: width 200 over a 100 x 50 box
  // gives 200 * 50 / 100 = 100. Without either, 300 x 150 applies, and a percentage width falls
  // back to 300 the same way. An inch is 96 units. A negative width becomes 0 in w but stays -5 in
  // the view, and a viewBox of zero width is ignored.
  const Case cases[] = {
      {"", 300, 150, {0, 0, 300, 150}},
      {"viewBox='0 0 100 50' width='200'", 200, 100, {0, 0, 100, 50}},
      {"viewBox='0 0 100 50' height='200'", 400, 200, {0, 0, 100, 50}},
      {"viewBox='5 5 100 50'", 100, 50, {5, 5, 100, 50}},
      {"width='50%' height='20'", 300, 20, {0, 0, 300, 20}},
      {"width='2in' height='1in'", 192, 96, {0, 0, 192, 96}},
      {"width='-5' height='10'", 0, 10, {0, 0, -5, 10}},
      {"viewBox='0 0 0 10' width='7'", 7, 150, {0, 0, 7, 150}},
  };
  for (const Case& c : cases) {
    compiled d = compileDoc(std::string("<svg ") + c.attrs + "/>");
    EXPECT_DOUBLE_EQ(d.w, c.w) << c.attrs;
    EXPECT_DOUBLE_EQ(d.h, c.h) << c.attrs;
    EXPECT_EQ(d.view, c.view) << c.attrs;
  }
  // The expected aspect holds 0 for xMin, 1 for YMax and true for slice.
  EXPECT_EQ(compileDoc("<svg preserveAspectRatio='xMinYMax slice'/>").par, (aspect{false, 0, 1, true}));
}

TEST(Compile, Transforms) {
  // The root's own transform and x must have no effect: the first rect lands at 10, from its group
  // alone, and not at 110 or 160. For the use, x is scaled along with the content: 5 * 2 = 10.
  compiled d = compileDoc(
      "<svg transform='translate(100)' x='50'><g transform='translate(10)'><rect width='1' height='1'/></g>"
      "<rect id='r' width='1' height='1'/><use href='#r' x='5' transform='scale(2)'/></svg>");
  ASSERT_TRUE(d.root);
  auto l = leaves(*d.root);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(originOf(*d.root, l[0]), (point{10, 0}));
  EXPECT_EQ(originOf(*d.root, l[1]), (point{0, 0}));
  EXPECT_EQ(originOf(*d.root, l[2]), (point{10, 0}));  // the use's x applies before its transform
}

TEST(Compile, BasicShapes) {
  struct Case {
    const char* elem;
    bool drawn;
    box bounds;
  };
  // A percentage radius refers to the normalised diagonal of the viewport, sqrt((w² + h²) / 2).
  // For 300 x 400 that is about 353.55, so 10% is about 35.36.
  const double r = 0.1 * std::sqrt((300.0 * 300 + 400.0 * 400) / 2);
  // Widths take percentages of 300 and heights of 400, so 10% by 50% is 30 x 200. An ellipse with
  // one radius uses it for both axes. Point lists drop a trailing odd number: '5' leaves no point
  // at all, while the 3 after three full pairs is just ignored. Path data that does not begin with
  // a move draws nothing, whereas a line of zero length still gives a leaf.
  const Case cases[] = {
      {"<rect width='0' height='10'/>", false, {}},
      {"<rect width='10' height='-1'/>", false, {}},
      {"<rect x='1' y='2' width='10' height='20'/>", true, {1, 2, 10, 20}},
      {"<rect width='10%' height='50%'/>", true, {0, 0, 30, 200}},
      {"<circle cx='50' cy='50' r='10%'/>", true, {50 - r, 50 - r, 2 * r, 2 * r}},
      {"<circle r='0'/>", false, {}},
      {"<ellipse cx='5' cy='5' rx='5'/>", true, {0, 0, 10, 10}},
      {"<ellipse rx='auto' ry='-1'/>", false, {}},
      {"<line x1='1' y1='2' x2='3' y2='4'/>", true, {1, 2, 2, 2}},
      {"<line/>", true, {0, 0, 0, 0}},
      {"<polyline points='5'/>", false, {}},
      {"<polyline points='0,0 10,0 10,10 3'/>", true, {0, 0, 10, 10}},
      {"<path d='M0 0 L10 10'/>", true, {0, 0, 10, 10}},
      {"<path d='L10 10'/>", false, {}},
      {"<path/>", false, {}},
  };
  for (const Case& c : cases) {
    compiled d = compileDoc(std::string("<svg width='300' height='400'>") + c.elem + "</svg>");
    auto l = leaves(*d.root);
    EXPECT_EQ(l.size(), c.drawn ? 1u : 0u) << c.elem;
    // Shapes that are not drawn have no leaf to inspect; the count above has already been checked.
    if (l.empty()) continue;
    // The line without attributes is a single point, so it is exempt from having a box, though its
    // bounds must still read as zeros.
    EXPECT_TRUE(l[0]->hasBox || std::string(c.elem) == "<line/>") << c.elem;
    EXPECT_NEAR(l[0]->bbox.x, c.bounds.x, 1e-9) << c.elem;
    EXPECT_NEAR(l[0]->bbox.y, c.bounds.y, 1e-9) << c.elem;
    EXPECT_NEAR(l[0]->bbox.w, c.bounds.w, 1e-9) << c.elem;
    EXPECT_NEAR(l[0]->bbox.h, c.bounds.h, 1e-9) << c.elem;
  }
}

TEST(Compile, RoundedRectRadii) {
  struct Case {
    const char* attrs;
    double rx, ry;
  };
  // A missing or auto radius copies the other one, and both are capped at half the side: rx='20'
  // on a side of 10 gives 5 and 5. Percentages refer to the 20 x 20 viewport and not to the rect,
  // so rx='10%' is 2. A negative radius counts as absent.
  const Case cases[] = {
      {"rx='20'", 5, 5},   {"ry='2'", 2, 2},  {"rx='2' ry='3'", 2, 3}, {"rx='auto' ry='3'", 3, 3},
      {"rx='-1'", 0, 0},   {"", 0, 0},        {"rx='50%'", 5, 5},      {"rx='10%' ry='1'", 2, 1},
  };
  for (const Case& c : cases) {
    compiled d = compileDoc(std::string("<svg width='20' height='20'><rect width='10' height='10' ") + c.attrs +
                            "/></svg>");
    const path& p = leaves(*d.root)[0]->shape->path;
    if (c.rx == 0) {
      // Without radii the path is a plain rectangle, and five ops are enough for a move, three
      // lines and a close.
      EXPECT_EQ(p.ops.size(), 5u) << c.attrs;
      continue;
    }
    // Point 0 is where the top edge begins, rx to the right of the corner; point 4 lies on the
    // right edge, ry below the top. Together they show both radii.
    EXPECT_EQ(p.pts[0], (point{c.rx, 0})) << c.attrs;
    EXPECT_EQ(p.pts[4], (point{10, c.ry})) << c.attrs;
  }
}

TEST(Compile, PolygonAndPolyline) {
  // The polygon's last, unpaired 10 is dropped, which leaves two points: a move, a line and the
  // close that a polyline does not get.
  compiled d = compileDoc("<svg><polygon points='0,0 10,0 10'/><polyline points='0,0 10,0 10,10'/></svg>");
  auto l = leaves(*d.root);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0]->shape->path.ops, (std::vector<uint8_t>{opMove, opLine, opClose}));
  EXPECT_EQ(l[1]->shape->path.ops, (std::vector<uint8_t>{opMove, opLine, opLine}));
}

TEST(Compile, UseNeverRecurses) {
  // Three shapes of cycle: a use inside its own target, two groups that use each other, and use
  // elements that target themselves or one another directly.
  const char* docs[] = {
      "<svg><g id='a'><rect width='1' height='1'/><use href='#a'/></g></svg>",
      "<svg><g id='p'><use href='#q'/></g><g id='q'><use href='#p'/><rect width='1' height='1'/></g></svg>",
      "<svg><use id='u' href='#u'/><use href='#v' id='w'/><use id='v' href='#w'/></svg>",
  };
  for (const char* doc : docs) {
    // That compileDoc returns at all is the main point here, since expanding these references
    // without a stop would never end.
    compiled d = compileDoc(doc);
    ASSERT_TRUE(d.root) << doc;
    EXPECT_GE(leaves(*d.root).size(), 0u);
  }
  // Group p draws one rect through its use of q. Group q draws its own rect, and a further one
  // through its use of p, which uses q in turn. That makes three.
  compiled d = compileDoc(docs[1]);
  // q's rect directly, and once more through p's use of q; q's use of p inside that copy
  // reaches q again and stops.
  EXPECT_EQ(leaves(*d.root).size(), 3u);
}

TEST(Compile, UseTargets) {
  struct Case {
    const char* doc;
    size_t leaves;
  };
  // Both spellings of href work, but a reference into another file draws nothing, as does a
  // missing id. A symbol is drawn through a use and not where it stands; its own display='none' or
  // a zero width on the use suppresses it.
  const Case cases[] = {
      {"<svg><defs><rect id='r' width='1' height='1'/></defs><use href='#r'/></svg>", 1},
      {"<svg><defs><rect id='r' width='1' height='1'/></defs><use xlink:href='#r'/></svg>", 1},
      {"<svg><defs><rect id='r' width='1' height='1'/></defs><use href='other.svg#r'/></svg>", 0},
      {"<svg><use href='#missing'/></svg>", 0},
      {"<svg><symbol id='s' viewBox='0 0 10 10'><rect width='1' height='1'/></symbol><use href='#s'/></svg>", 1},
      {"<svg><symbol id='s' display='none'><rect width='1' height='1'/></symbol><use href='#s'/></svg>", 0},
      {"<svg><symbol id='s'><rect width='1' height='1'/></symbol><use href='#s' width='0'/></svg>", 0},
      {"<svg><symbol id='s'><rect width='1' height='1'/></symbol></svg>", 0},
  };
  for (const Case& c : cases) {
    compiled d = compileDoc(c.doc);
    EXPECT_EQ(leaves(*d.root).size(), c.leaves) << c.doc;
  }
}

TEST(Compile, Switch) {
  struct Case {
    const char* kids;
    size_t leaves;
  };
  // At most one kid of a switch is kept, so two rects never give two leaves. The choice is final
  // even if it draws nothing: in the last row the rect of zero width is chosen, and the second
  // rect is not tried in its place.
  const Case cases[] = {
      {"<rect requiredExtensions='x' width='1' height='1'/><rect width='2' height='2'/>", 1},
      {"<title/><desc/><metadata/><text>t</text><rect width='2' height='2'/>", 0},
      {"<rect requiredExtensions='' width='1' height='1'/><rect width='2' height='2'/>", 1},
      {"<rect width='0' height='1'/><rect width='2' height='2'/>", 0},
  };
  for (const Case& c : cases) {
    compiled d = compileDoc(std::string("<svg><switch>") + c.kids + "</switch></svg>");
    EXPECT_EQ(leaves(*d.root).size(), c.leaves) << c.kids;
  }
}

TEST(Compile, Visibility) {
  // Hidden groups still compile children that make themselves visible again.
  compiled d = compileDoc(
      "<svg><g visibility='hidden'><rect width='1' height='1'/><rect visibility='visible' width='1' height='1'/></g>"
      "<g display='none'><rect width='1' height='1'/></g></svg>");
  // The one leaf is the rect that sets itself visible. Its hidden sibling makes no leaf, and
  // display='none' removes the whole second group.
  EXPECT_EQ(leaves(*d.root).size(), 1u);
  compiled none = compileDoc("<svg display='none' width='20' height='10' fill='currentColor'><rect width='1' height='1'/></svg>");
  // An undisplayed root gives no tree, yet the document keeps its size. Its currentColor is not
  // recorded either, as nothing is painted with it.
  EXPECT_FALSE(none.root);
  EXPECT_EQ(none.w, 20);
  EXPECT_FALSE(none.current);
}

TEST(Compile, CurrentColor) {
  // A color set on an ancestor resolves currentColor while compiling, so the paint is a plain
  // colour and the document is not marked as depending on one.
  compiled blue = compileDoc("<svg><g color='blue'><rect fill='currentColor' width='1' height='1'/></g></svg>");
  const paint& p = leaves(*blue.root)[0]->shape->fill;
  EXPECT_EQ(p.kind, paintColor);
  EXPECT_EQ(p.color, (rgba{0, 0, 1, 1}));
  EXPECT_FALSE(blue.current);
  // With no color set anywhere the paint stays open as paintCurrent, and the document's current
  // flag says so.
  compiled cur = compileDoc("<svg><rect fill='currentColor' width='1' height='1'/></svg>");
  EXPECT_EQ(leaves(*cur.root)[0]->shape->fill.kind, paintCurrent);
  EXPECT_TRUE(cur.current);
  // A reference that is no gradient falls back, a fallback of currentColor included.
  compiled fb = compileDoc("<svg><rect id='x' fill='url(#x) currentColor' stroke='url(#none) red' width='1' height='1'/></svg>");
  EXPECT_EQ(leaves(*fb.root)[0]->shape->fill.kind, paintCurrent);
  EXPECT_EQ(leaves(*fb.root)[0]->shape->stroke.kind, paintColor);
  EXPECT_TRUE(fb.current);
  // A broken reference without a fallback paints nothing; it does not return to the default fill.
  compiled missing = compileDoc("<svg><rect fill='url(#nothing)' width='1' height='1'/></svg>");
  EXPECT_EQ(leaves(*missing.root)[0]->shape->fill.kind, paintNone);
}

TEST(Compile, Flags) {
  struct Case {
    const char* doc;
    bool single, flat;
  };
  // A rect with fill and stroke, or two rects, makes a group neither single nor flat. One filled
  // rect makes it both, also through a nested group. A clip-path makes the group flat even with
  // two kids, but not single.
  const Case cases[] = {
      {"<g><rect fill='red' stroke='blue' width='1' height='1'/></g>", false, false},
      {"<g><rect fill='red' width='1' height='1'/></g>", true, true},
      {"<g><rect fill='red' width='1' height='1'/><rect width='1' height='1'/></g>", false, false},
      {"<g clip-path='url(#c)'><rect width='1' height='1'/><rect width='1' height='1'/></g>", false, true},
      {"<g><g><rect fill='red' width='1' height='1'/></g></g>", true, true},
  };
  for (const Case& c : cases) {
    compiled d = compileDoc(std::string("<svg><clipPath id='c'><rect width='1' height='1'/></clipPath>") + c.doc +
                            "</svg>");
    // The clipPath element adds no node to the tree, so the group under test is the root's one
    // kid.
    ASSERT_EQ(d.root->kids.size(), 1u) << c.doc;
    const node& g = d.root->kids[0];
    EXPECT_EQ(g.single, c.single) << c.doc;
    EXPECT_EQ(g.flat, c.flat) << c.doc;
  }
}

TEST(Compile, GroupBounds) {
  compiled d = compileDoc(
      "<svg><g><rect x='1' y='1' width='2' height='2'/><g transform='translate(10 0)'>"
      "<rect width='1' height='1'/></g></g></svg>");
  const node& g = d.root->kids[0];
  EXPECT_TRUE(g.hasBox);
  // The inner rect is moved to x 10 to 11, y 0 to 1, and the outer one spans 1 to 3 both ways.
  // Their union runs from (1, 0) to (11, 3), hence 10 x 3.
  EXPECT_EQ(g.bbox, (box{1, 0, 10, 3}));
}

TEST(Compile, Budget) {
  std::string doc = "<svg><defs><g id='g'>";
  for (int i = 0; i < 1000; i++) doc += "<rect width='1' height='1'/>";
  doc += "</g></defs>";
  // A thousand uses of a group with a thousand rects ask for over a million nodes from a short
  // document.
  for (int i = 0; i < 1000; i++) doc += "<use href='#g'/>";
  doc += "</svg>";
  // Parsed by hand instead of through compileDoc, so that the compiler object is still there
  // afterwards and its budget can be read.
  auto root = parseXML(doc);
  ASSERT_TRUE(root.Ok());
  compiler c(**root);
  compiled d = c.doc();
  EXPECT_EQ(c.budget, 0);
  // The root is left out of the figure compared with the budget.
  const size_t nodes = countNodes(*d.root) - 1;
  EXPECT_LE(nodes, static_cast<size_t>(kCompileBudget));
  // The lower bound shows that expansion goes on until the budget is nearly used up, rather than
  // stopping at the first sign of a large document.
  EXPECT_GT(nodes, static_cast<size_t>(kCompileBudget) - 1000);
}

TEST(Compile, LongReferenceChainsStopAtTheNestingLimit) {
  // Each use targets the next: without a bound the compiler would recurse once per link.
  std::string doc = "<svg><defs>";
  // The links run from u0 to u19999, and the last one targets the rect u20000 added after the
  // loop.
  for (int i = 0; i < 20000; i++) {
    doc += "<use id='u" + std::to_string(i) + "' href='#u" + std::to_string(i + 1) + "'/>";
  }
  doc += "<rect id='u20000' width='1' height='1'/></defs><use href='#u0'/><rect width='2' height='2'/>";
  // Masks whose content is masked by the next mask.
  for (int i = 0; i < 3000; i++) {
    doc += "<mask id='m" + std::to_string(i) + "'><rect mask='url(#m" + std::to_string(i + 1) +
           ")' width='1' height='1'/></mask>";
  }
  doc += "<rect mask='url(#m0)' width='3' height='3'/></svg>";
  compiled d = compileDoc(doc);
  ASSERT_TRUE(d.root);
  // The masks and definitions add no kids, so the candidates are the use and the two rects drawn
  // outside them.
  EXPECT_EQ(d.root->kids.size(), 2u);  // the chain is cut, the rest compiles
}

// The geometry budget charges a dashed stroke with dashCount before anything is drawn, so
// the count must never be below what the renderer then cuts. Random paths of lines, cubics
// and arcs, open and closed, with zero-length and repeated subpaths, against random patterns
// (tiny entries, zeros, long patterns, large and negative offsets), flattened at random scales.
TEST(Compile, DashCountBoundsTheDashesDrawn) {
  // The fixed seed repeats the same rounds on each run of a given build, so the round number in a
  // failure message is enough to find the case again.
  std::mt19937 rng(27);
  auto uni = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  // One point in eight is the origin, which makes points coincide far more often than random
  // coordinates would.
  auto pt = [&] { return pick(8) == 0 ? point{} : point{uni(-50, 50), uni(-50, 50)}; };
  for (int round = 0; round < 3000; round++) {
    path p;
    const int subpaths = 1 + pick(4);
    for (int s = 0; s < subpaths; s++) {
      p.moveTo(pt());
      // Zero segments is a valid draw and leaves a subpath that is a bare move, possibly closed.
      const int segs = pick(6);
      for (int k = 0; k < segs; k++) {
        switch (pick(4)) {
          case 0: p.lineTo(pt()); break;
          // A line to the current point, for a segment of zero length.
          case 1: p.lineTo(p.cur); break;
          case 2: p.cubicTo(pt(), pt(), pt()); break;
          default: p.arcTo(pick(2), pick(2), uni(0, 40), uni(0, 40), uni(0, 360), pt()); break;
        }
      }
      if (pick(2)) p.close();
    }
    // The pattern length is even: 2, 4 or 6 entries in three rounds out of four, otherwise 2 to
    // 80.
    std::vector<double> dashes(static_cast<size_t>(2 * (1 + pick(pick(4) == 0 ? 40 : 3))));
    for (double& d : dashes) {
      switch (pick(4)) {
        case 0: d = 0; break;
        case 1: d = uni(0.001, 0.1); break;
        default: d = uni(0.1, 30); break;
      }
    }
    // All entries may have been drawn as 0, and a pattern without length could not advance along
    // the path.
    dashes[static_cast<size_t>(pick(static_cast<int>(dashes.size())))] += 0.01;  // a positive sum
    const double offset = pick(3) == 0 ? uni(-1e6, 1e6) : uni(-20, 20);
    // Scales run evenly in powers of two, from 1/16 to 64, so coarse and fine flattening get equal
    // weight.
    const double k = std::exp2(uni(-4, 6));
    polys flat, dashed;
    flatten(p, false, flat, matrix{k, 0, 0, k, 0, 0});
    dash(flat, dashes, dashed, kDashBudget, offset);
    // dashCount is given neither the scale nor the offset, so its one figure has to hold for
    // whatever values this round drew.
    ASSERT_LE(static_cast<int64_t>(dashed.len()), dashCount(p, dashes)) << "round " << round;
  }
}

}  // namespace
}  // namespace kivo::svg
