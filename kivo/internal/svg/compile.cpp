/*
 * Builds the render tree by recursive descent: doc() settles the size and viewport, group() and
 * elem() compile children, use() and viewport() add referenced and nested content, and finish()
 * completes a node after its shape or kids are in place. Gradients, clip paths and masks are
 * compiled at their first reference, cached by element and shared between nodes. The current
 * viewport size, the use targets under expansion, the nesting depth and two budgets are compiler
 * state that the whole recursion shares. The compiler keeps pointers into the element tree, so the
 * tree must stay in place while it works.
 */
#include "kivo/internal/svg/compile.h"

#include <algorithm>
#include <cmath>

#include "base/strings.h"
#include "kivo/internal/svg/stroke.h"

namespace kivo::svg {
namespace {

bool isShape(std::string_view n) {
  return n == "path" || n == "rect" || n == "circle" || n == "ellipse" || n == "line" || n == "polyline" ||
         n == "polygon";
}

// Names missing here, such as symbol, mask or clipPath, draw nothing where they stand in the tree;
// they take effect only through a reference.
bool isDrawn(std::string_view n) {
  return isShape(n) || n == "svg" || n == "g" || n == "a" || n == "use" || n == "switch";
}

bool isGradient(std::string_view n) { return n == "linearGradient" || n == "radialGradient"; }

// Restores a value when a scope ends, whatever way it ends.
template <class T>
struct restore {
  T& ref;
  T saved;
  explicit restore(T& r) : ref(r), saved(r) {}
  ~restore() { ref = saved; }
};

// Counts one level of render-tree nesting for as long as it lives.
struct nesting {
  int& n;
  explicit nesting(int& c) : n(c) { n++; }
  ~nesting() { n--; }
  // The constructor has already counted the current level, so exactly kMaxNesting levels pass and
  // the next one is refused.
  bool tooDeep() const { return n > kMaxNesting; }
};

}  // namespace

// A percentage gives nothing, so doc() treats width="50%" on the root like a missing width. With
// percentages gone, the reference length of 0 has no effect.
std::optional<double> absLength(std::string_view text) {
  const std::string_view t = base::strings::Trim(text, kSpace);
  if (t.ends_with("%")) return std::nullopt;
  return parseLength(t, 0);
}

// A reference into another document, such as "other.svg#a", gives an empty ID, which lookup() then
// answers with null.
std::string hrefID(const elem& e) {
  const std::string_view h = base::strings::Trim(e.attrOr("href"), kSpace);
  if (!h.starts_with("#")) return {};
  return std::string(h.substr(1));
}

compiler::compiler(const svg::elem& root) : root_(root), base_(initialStyle()) {
  // walk() takes a mutable element; the compiler only reads.
  walk(const_cast<svg::elem&>(root), [&](svg::elem& e) {
    // emplace keeps the first entry, so when two elements share an ID the one walked first wins.
    const std::string* id = e.attr("id");
    if (id && !id->empty()) ids_.emplace(*id, &e);
  });
}

// Counts points and operations alike: a move and a line cost 2 + 2 = 4. Once geometry is negative
// nothing adds to it again, so elem() and clipKid() refuse all further content.
bool compiler::charge(const svg::path& p) {
  geometry -= static_cast<int64_t>(p.pts.size() + p.ops.size());
  return geometry >= 0;
}

bool compiler::chargeDashes(const svg::shape& s) {
  if (s.dashes.empty() || s.stroke.kind == paintNone || !(s.width > 0)) return true;
  // Each dash becomes a move and a line, which is two points and two operations, hence the factor
  // 4 to match charge().
  geometry -= 4 * dashCount(s.path, s.dashes);
  return geometry >= 0;
}

int64_t dashCount(const path& p, const std::vector<double>& dashes) {
  double sum = 0;
  for (double d : dashes) sum += d;
  if (!(sum > 0)) return 0;
  // The flattened path is never longer than the polygon of its control points. A stretch of
  // length l, starting anywhere in the pattern, meets at most floor(l / sum) + 1 periods' worth
  // of dashes plus the one it starts in.
  const double perPeriod = static_cast<double>(dashes.size() / 2);
  double total = 0, len = 0;
  bool open = false;
  point c, start;
  auto endSubpath = [&] {
    // With dashes {4, 2} the sum is 6 and perPeriod is 1. A line of length 20 gives (floor(20 / 6)
    // + 1) * 1 + 1 = 5, while 4 dashes really start on it (at 0, 6, 12 and 18), so the estimate
    // stays on the high side.
    if (open) total += (std::floor(len / sum) + 1) * perPeriod + 1;
    len = 0;
    open = false;
  };
  auto to = [&](point q) {
    // After a close, drawing can go on without a move. The new subpath then starts at the current
    // point, which the close has set back to the old start.
    if (!open) {
      start = c;
      open = true;
    }
    len += std::hypot(q.x - c.x, q.y - c.y);
    c = q;
  };
  size_t i = 0;
  for (uint8_t op : p.ops) {
    switch (op) {
      case opMove:
        endSubpath();
        c = start = p.pts[i++];
        // A move alone opens a subpath, so one of zero length still counts as one period and one
        // dash.
        open = true;
        break;
      case opLine:
        to(p.pts[i++]);
        break;
      case opCubic:
        // Summing the three legs of the control polygon bounds the curve's length from above
        // without flattening it.
        to(p.pts[i]);
        to(p.pts[i + 1]);
        to(p.pts[i + 2]);
        i += 3;
        break;
      case opClose:
        // The closing edge is dashed too, so its length must be added before the subpath ends.
        if (open) to(start);
        endSubpath();
        break;
    }
  }
  endSubpath();
  // Also where the sum is not finite.
  if (!(total < static_cast<double>(kDashBudget))) return kDashBudget;
  return static_cast<int64_t>(total);
}

// Siblings are drawn one after another, so only the deepest child counts, not the sum. A masked
// node whose content needs no layers gives 2: one for the mask and one for the node itself.
int layerDepth(const node& n) {
  int inner = 0;
  for (const node& k : n.kids) inner = std::max(inner, layerDepth(k));
  if (n.mask) {
    int content = 0;
    for (const node& k : n.mask->kids) content = std::max(content, layerDepth(k));
    inner = std::max(inner, 1 + content);  // the mask's own layer, beside the node's
  }
  // As the renderer decides: a node draws straight into its parent's layer unless it is
  // clipped, masked, or translucent with overlapping content.
  const bool own = n.clip || n.mask || (n.opacity < 1 && !n.single);
  return inner + (own ? 1 : 0);
}

const svg::elem* compiler::lookup(const std::string& id) const {
  if (id.empty()) return nullptr;
  auto it = ids_.find(id);
  return it == ids_.end() ? nullptr : it->second;
}

// The reference for percentages that belong to neither axis, such as a circle's r. A 300 by 400
// viewport gives sqrt((90000 + 160000) / 2), about 353.6.
double compiler::diag() const { return std::sqrt((vw_ * vw_ + vh_ * vh_) / 2); }

svg::style compiler::style(const svg::elem& e, const svg::style& parent) const {
  return computeStyle(e, parent, vw_, vh_);
}

// Computes a style from the element's own ancestors in the document, for gradient stops, clip
// paths and masks, which do not inherit from the element that refers to them. The returned
// reference stays valid while more styles are added, since unordered_map does not move its
// elements; clipRef() and maskRef() hold one across nested calls.
const svg::style& compiler::domStyle(const svg::elem& e) {
  auto it = styles_.find(&e);
  if (it != styles_.end()) return it->second;
  svg::style s = style(e, e.parent ? domStyle(*e.parent) : base_);
  return styles_.emplace(&e, std::move(s)).first->second;
}

// A value that does not parse counts as missing and gives def too.
double compiler::length(const svg::elem& e, std::string_view name, double ref, double def) const {
  const std::string* v = e.attr(name);
  if (!v) return def;
  return parseLength(*v, ref).value_or(def);
}

compiled compiler::doc() {
  compiled d;
  auto [vb, hasVB] = parseViewBox(root_.attrOr("viewBox"));
  std::optional<double> w = absLength(root_.attrOr("width")), h = absLength(root_.attrOr("height"));
  double width = 0, height = 0;
  if (w && h) {
    width = *w;
    height = *h;
  } else if (hasVB) {
    // With one side given, the other follows the view box's proportions: width 200 and a 100 by 50
    // view box give height 200 * 50 / 100 = 100.
    if (w) {
      width = *w;
      height = *w * vb.h / vb.w;
    } else if (h) {
      height = *h;
      width = *h * vb.w / vb.h;
    } else {
      width = vb.w;
      height = vb.h;
    }
  } else {
    width = w.value_or(300);
    height = h.value_or(150);
  }
  // Must be set before the root's style and children are compiled, because lengths and percentages
  // in them resolve against this size.
  vw_ = hasVB ? vb.w : width;
  vh_ = hasVB ? vb.h : height;
  d.view = hasVB ? vb : box{0, 0, width, height};
  d.par = parseAspect(root_.attrOr("preserveAspectRatio"));
  d.w = std::max(width, 0.0);
  d.h = std::max(height, 0.0);

  const svg::style rs = style(root_, base_);
  // An undisplayed root still leaves a compiled document with its size and view, only without a
  // tree.
  if (!rs.display) return d;
  auto n = std::make_shared<node>();
  group(*n, root_, rs);
  finish(*n, rs);
  // Counted after finish(), which sets the opacity, clip and mask that decide whether a node takes
  // a layer.
  d.layers = layerDepth(*n);
  d.root = std::move(n);
  d.current = current_;
  return d;
}

// Compiles one element under the parent style ps, or returns nothing when it draws nothing or a
// limit is reached. The parent style is an argument, not looked up from the element's parent,
// because use gives its target the style of the referring element.
std::optional<node> compiler::elem(const svg::elem& e, const svg::style& ps) {
  if (!isDrawn(e.name)) return std::nullopt;
  if (budget <= 0 || geometry < 0) return std::nullopt;
  // Paid before the style is computed, so undisplayed elements use up the budget as well.
  budget--;
  nesting guard(nest_);
  if (guard.tooDeep()) return std::nullopt;
  const svg::style s = style(e, ps);
  if (!s.display) return std::nullopt;

  node n;
  const std::string& name = e.name;
  if (name == "g" || name == "a") {
    group(n, e, s);
  } else if (name == "svg") {
    const double x = length(e, "x", vw_, 0), y = length(e, "y", vh_, 0);
    // A missing width or height takes the whole enclosing viewport.
    const double width = length(e, "width", vw_, vw_), height = length(e, "height", vh_, vh_);
    if (width <= 0 || height <= 0) return std::nullopt;
    n.kids = viewport(e, s, x, y, width, height);
  } else if (name == "use") {
    if (!use(n, e, s)) return std::nullopt;
  } else if (name == "switch") {
    for (const auto& kid : e.kids) {
      const std::string* ext = kid->attr("requiredExtensions");
      if (ext && !ext->empty()) continue;
      if (kid->name == "title" || kid->name == "desc" || kid->name == "metadata") continue;
      if (auto k = elem(*kid, s)) n.kids.push_back(std::move(*k));
      // Only the first eligible child is tried. The loop ends here even if that child compiled to
      // nothing, so a later sibling never stands in for it.
      break;
    }
  } else {
    // Visibility is tested on shapes alone: a hidden group still compiles its children, since a
    // child can set itself visible again.
    if (!s.visible) return std::nullopt;
    svg::path p = shapePath(e);
    if (p.ops.empty() || !charge(p)) return std::nullopt;
    auto sh = std::make_unique<svg::shape>();
    sh->path = std::move(p);
    sh->fill = paint(s.fill.kind, s.fill.id, s.fill.fallback, s, s.fill.color);
    sh->stroke = paint(s.stroke.kind, s.stroke.id, s.stroke.fallback, s, s.stroke.color);
    sh->fillOpacity = s.fillOpacity;
    sh->strokeOpacity = s.strokeOpacity;
    sh->evenOdd = s.fillEvenOdd;
    sh->width = s.strokeWidth;
    sh->miter = s.miterLimit;
    sh->cap = s.cap;
    sh->join = s.join;
    sh->dashes = s.dashes;
    sh->dashOffset = s.dashOffset;
    sh->strokeFirst = s.strokeFirst;
    if (!chargeDashes(*sh)) return std::nullopt;
    n.shape = std::move(sh);
  }
  if (!n.shape && n.kids.empty()) return std::nullopt;
  // The element's transform goes on the left, so the x and y offset that use() may have stored in
  // n.m applies inside it. clipKid() keeps the same order.
  if (const std::string* t = e.attr("transform")) n.m = mul(parseTransform(*t), n.m);
  finish(n, s);
  return n;
}

void compiler::group(node& n, const svg::elem& e, const svg::style& s) {
  for (const auto& kid : e.kids) {
    if (auto k = elem(*kid, s)) n.kids.push_back(std::move(*k));
  }
}

// Resolves the node's clip and mask and derives its bounds and flags. The shape or the finished
// kids must be in place first, since a parent's bounds and flags are built from those of its kids.
void compiler::finish(node& n, const svg::style& s) {
  n.opacity = s.opacity;
  n.clip = clipRef(s.clipPath);
  n.mask = maskRef(s.mask);
  if (n.shape) {
    std::tie(n.bbox, n.hasBox) = n.shape->path.bounds();
    // A fill and a stroke overlap along the outline, so a shape touches each pixel at most once
    // only if one of them is missing.
    n.single = n.shape->fill.kind == paintNone || n.shape->stroke.kind == paintNone;
  } else {
    n.hasBox = false;
    for (const node& k : n.kids) {
      if (!k.hasBox) continue;
      // The bounds are in the node's own coordinates: each kid's matrix is applied, but not n.m.
      const box b = transform(k.bbox, k.m);
      n.bbox = n.hasBox ? unionOf(n.bbox, b) : b;
      n.hasBox = true;
    }
    // Several kids may overlap, and that is not tested; a node with two or more simply counts as
    // not single.
    n.single = n.kids.empty() || (n.kids.size() == 1 && n.kids[0].flat);
  }
  // A clipped or masked node is drawn through its own layer, which reaches the parent in one
  // operation whatever is inside.
  n.flat = (n.clip || n.mask) ? true : n.single;
}

// Returns one node, or none if nothing is drawn inside. The outer node holds the offset and the
// clip to width by height; the inner one holds the view box scaling, so the clip rectangle is not
// scaled with the content.
std::vector<node> compiler::viewport(const svg::elem& e, const svg::style& s, double x, double y, double width,
                                     double height) {
  // Restored on return, so the viewport set below applies to this content only and later siblings
  // resolve against the enclosing one.
  restore<double> keepW(vw_), keepH(vh_);
  node inner;
  auto [vb, ok] = parseViewBox(e.attrOr("viewBox"));
  if (ok) {
    const aspect a = parseAspect(e.attrOr("preserveAspectRatio"));
    inner.m = viewBoxTransform(a.none, a.slice, vb, a.ax, a.ay, width, height);
    vw_ = vb.w;
    vh_ = vb.h;
  } else {
    vw_ = width;
    vh_ = height;
  }
  group(inner, e, s);
  if (inner.kids.empty()) return {};
  // The initial style keeps a nested svg's opacity, clip and mask from being applied twice: elem()
  // puts them on the node that will hold this result.
  finish(inner, base_);

  node outer;
  outer.m = translation(x, y);
  outer.kids.push_back(std::move(inner));
  finish(outer, base_);
  auto clip = std::make_shared<clipDef>();
  node edge;
  edge.shape = std::make_unique<svg::shape>();
  edge.shape->path.rect(0, 0, width, height, 0, 0);
  clip->kids.push_back(std::move(edge));
  // Set after finish(), which would overwrite the clip; flat therefore has to be set by hand too.
  outer.clip = std::move(clip);
  outer.flat = true;
  std::vector<node> out;
  out.push_back(std::move(outer));
  return out;
}

bool compiler::use(node& n, const svg::elem& e, const svg::style& s) {
  const svg::elem* target = lookup(hrefID(e));
  if (!target) return false;
  // A target already being expanded would recurse without end, as when a use inside a group refers
  // to another use that draws the same group.
  if (std::find(using_.begin(), using_.end(), target) != using_.end()) return false;
  // Catches a use that refers to itself or to one of its own ancestors. That ancestor may have
  // been reached as plain content and so not be in using_.
  for (const svg::elem* a = &e; a; a = a->parent) {
    if (a == target) return false;
  }
  using_.push_back(target);
  // Removes the target on every return below.
  struct pop {
    std::vector<const svg::elem*>& v;
    ~pop() { v.pop_back(); }
  } popper{using_};

  const double x = length(e, "x", vw_, 0), y = length(e, "y", vh_, 0);
  if (target->name == "symbol") {
    // elem() does not draw a symbol, so it is handled here as a viewport sized by the width and
    // height of the use.
    const svg::style ts = style(*target, s);
    if (!ts.display) return false;
    const double width = length(e, "width", vw_, vw_), height = length(e, "height", vh_, vh_);
    if (width <= 0 || height <= 0) return false;
    n.kids = viewport(*target, ts, x, y, width, height);
    return !n.kids.empty();
  }
  auto k = elem(*target, s);
  if (!k) return false;
  n.m = translation(x, y);
  n.kids.push_back(std::move(*k));
  return true;
}

svg::path compiler::shapePath(const svg::elem& e) const {
  svg::path p;
  const std::string& name = e.name;
  if (name == "line") {
    p.moveTo({length(e, "x1", vw_, 0), length(e, "y1", vh_, 0)});
    p.lineTo({length(e, "x2", vw_, 0), length(e, "y2", vh_, 0)});
  } else if (name == "path") {
    auto it = paths_.find(&e);
    // Path data does not depend on the viewport, so it can be cached per element; the other shapes
    // are rebuilt because their percentages may resolve differently each time.
    if (it == paths_.end()) it = paths_.emplace(&e, parsePath(e.attrOr("d"))).first;
    p = it->second;
  } else if (name == "rect") {
    const double x = length(e, "x", vw_, 0), y = length(e, "y", vh_, 0);
    const double w = length(e, "width", vw_, 0), h = length(e, "height", vh_, 0);
    if (w <= 0 || h <= 0) return p;
    auto [rx, ry] = radii(e, vw_, vh_);
    // Radii are cut to half the side: on a rect 10 wide, rx 8 becomes 5.
    p.rect(x, y, w, h, std::min(rx, w / 2), std::min(ry, h / 2));
  } else if (name == "circle") {
    const double r = length(e, "r", diag(), 0);
    if (r > 0) p.ellipse(length(e, "cx", vw_, 0), length(e, "cy", vh_, 0), r, r);
  } else if (name == "ellipse") {
    auto [rx, ry] = radii(e, vw_, vh_);
    if (rx > 0 && ry > 0) p.ellipse(length(e, "cx", vw_, 0), length(e, "cy", vh_, 0), rx, ry);
  } else if (name == "polyline" || name == "polygon") {
    const std::vector<double> n = numbers(e.attrOr("points"));
    // An odd trailing number is ignored: five numbers give two points.
    for (size_t i = 0; i + 1 < n.size(); i += 2) {
      if (i == 0) p.moveTo({n[0], n[1]});
      else p.lineTo({n[i], n[i + 1]});
    }
    if (name == "polygon" && p.open) p.close();
  }
  return p;
}

// A missing, malformed or negative radius takes the other one's value, so rx="5" alone gives (5,
// 5); with neither valid both are 0.
std::pair<double, double> compiler::radii(const svg::elem& e, double refX, double refY) const {
  auto valid = [&](std::string_view name, double ref) -> std::optional<double> {
    const std::string* v = e.attr(name);
    if (!v) return std::nullopt;
    auto l = parseLength(*v, ref);
    if (!l || *l < 0) return std::nullopt;
    return l;
  };
  const auto rx = valid("rx", refX), ry = valid("ry", refY);
  if (rx && ry) return {*rx, *ry};
  if (rx) return {*rx, *rx};
  if (ry) return {*ry, *ry};
  return {0, 0};
}

svg::paint compiler::paint(uint8_t kind, const std::string& id, uint8_t fallback, const svg::style& s,
                           const rgba& color) {
  svg::paint p;
  switch (kind) {
    case paintColor:
      p.kind = paintColor;
      p.color = color;
      return p;
    case paintCurrent:
      if (s.colorSet) {
        p.kind = paintColor;
        p.color = s.color;
      } else {
        p.kind = paintCurrent;
        // Reaches the caller as compiled::current, telling it that the drawing depends on a colour
        // supplied from outside.
        current_ = true;
      }
      return p;
    case paintRef: {
      const svg::elem* t = lookup(id);
      if (t && isGradient(t->name)) {
        auto g = gradient(*t);
        // A gradient without stops paints nothing; the fallback is used only if the reference
        // finds no gradient at all.
        if (g && !g->stops.empty()) {
          p.kind = 3;
          p.grad = std::move(g);
        }
        return p;
      }
      // The nested call gets an empty ID and no fallback of its own, so it cannot recurse further
      // than one more step.
      return paint(fallback, std::string(), paintNone, s, color);
    }
    default:
      return p;
  }
}

// ---- gradients, clip paths and masks ----

std::shared_ptr<const svg::gradient> compiler::gradient(const svg::elem& e) {
  if (auto it = grads_.find(&e); it != grads_.end()) return it->second;
  grads_[&e] = nullptr;

  std::vector<const svg::elem*> chain{&e};
  while (chain.size() < kGradientChain) {
    const svg::elem* next = lookup(hrefID(*chain.back()));
    if (!next || !isGradient(next->name)) break;
    // An href cycle ends the chain but keeps the elements gathered so far.
    if (std::find(chain.begin(), chain.end(), next) != chain.end()) break;
    chain.push_back(next);
  }
  auto any = [&](std::string_view name) -> const std::string* {
    for (const svg::elem* c : chain) {
      if (const std::string* v = c->attr(name)) return v;
    }
    return nullptr;
  };
  // Coordinates are taken only from gradients of the same kind; an element of the other kind is
  // skipped and the search goes on behind it.
  auto same = [&](std::string_view name) -> const std::string* {
    for (const svg::elem* c : chain) {
      if (c->name != e.name) continue;
      if (const std::string* v = c->attr(name)) return v;
    }
    return nullptr;
  };

  auto g = std::make_shared<svg::gradient>();
  g->radial = e.name == "radialGradient";
  if (const std::string* v = any("gradientUnits"); v && base::strings::Trim(*v, kSpace) == "userSpaceOnUse") g->bbox = false;
  if (const std::string* v = any("gradientTransform")) g->m = parseTransform(*v);
  if (const std::string* v = any("spreadMethod")) {
    const std::string_view t = base::strings::Trim(*v, kSpace);
    g->spread = t == "repeat" ? 2 : t == "reflect" ? 1 : 0;
  }
  auto coord = [&](std::string_view name, std::string_view def, double ref) {
    // In bounding-box units 50% must mean 0.5, whatever the viewport. gradientUnits is therefore
    // read before any coordinate.
    if (g->bbox) ref = 1;
    const std::string* v = same(name);
    if (v) {
      if (auto l = parseLength(*v, ref)) return *l;
    }
    return parseLength(def, ref).value_or(0);
  };
  if (g->radial) {
    g->cx = coord("cx", "50%", vw_);
    g->cy = coord("cy", "50%", vh_);
    g->r = coord("r", "50%", diag());
    g->fx = same("fx") ? coord("fx", "50%", vw_) : g->cx;
    g->fy = same("fy") ? coord("fy", "50%", vh_) : g->cy;
    g->fr = coord("fr", "0%", diag());
    const double d = std::hypot(g->fx - g->cx, g->fy - g->cy);
    // Keeps the focus strictly inside the circle. With cx 0.5, r 0.5, fx 1.2 and fy equal to cy, d
    // is 0.7 and fx becomes 0.5 + 0.999 * 0.5 = 0.9995.
    if (d > 0.999 * g->r && d > 0) {
      g->fx = g->cx + (g->fx - g->cx) * 0.999 * g->r / d;
      g->fy = g->cy + (g->fy - g->cy) * 0.999 * g->r / d;
    }
  } else {
    g->x1 = coord("x1", "0%", vw_);
    g->y1 = coord("y1", "0%", vh_);
    g->x2 = coord("x2", "100%", vw_);
    g->y2 = coord("y2", "0%", vh_);
  }
  // Stops are taken whole from the first element in the chain that has some, never merged.
  for (const svg::elem* c : chain) {
    g->stops = stops(*c);
    if (!g->stops.empty()) break;
  }
  grads_[&e] = g;
  return g;
}

std::vector<svg::stop> compiler::stops(const svg::elem& g) {
  std::vector<svg::stop> out;
  double last = 0;
  for (const auto& kid : g.kids) {
    if (kid->name != "stop") continue;
    const svg::style& st = domStyle(*kid);
    svg::stop s;
    // Offsets never decrease: 0.2, 0.6, 0.4 becomes 0.2, 0.6, 0.6.
    s.offset = std::max(parseOpacity(base::strings::Trim(kid->attrOr("offset"), kSpace), 0), last);
    last = s.offset;
    if (st.stopColor.kind == paintCurrent) {
      if (st.colorSet) {
        s.color = st.color;
      } else {
        s.current = true;
        current_ = true;
      }
    } else {
      s.color = st.stopColor.color;
    }
    s.opacity = st.stopOpacity;
    out.push_back(s);
  }
  return out;
}

std::shared_ptr<const clipDef> compiler::clipRef(const std::string& id) {
  const svg::elem* t = lookup(id);
  if (!t || t->name != "clipPath") return nullptr;
  if (auto it = clips_.find(t); it != clips_.end()) return it->second;
  // Marks the clip path as in progress, so a reference back to it from its own clip-path finds
  // null and ends the cycle.
  clips_[t] = nullptr;
  nesting guard(nest_);
  if (guard.tooDeep()) {
    // Too deep holds for this reference only. Removing the mark lets a shallower reference compile
    // the clip path later.
    clips_.erase(t);
    return nullptr;
  }

  auto def = std::make_shared<clipDef>();
  def->m = parseTransform(t->attrOr("transform"));
  def->bbox = base::strings::Trim(t->attrOr("clipPathUnits"), kSpace) == "objectBoundingBox";
  const svg::style& st = domStyle(*t);
  for (const auto& kid : t->kids) {
    if (auto k = clipKid(*kid, st, 0)) def->kids.push_back(std::move(*k));
  }
  def->clip = clipRef(st.clipPath);
  clips_[t] = def;
  return def;
}

// Accepts a shape or a use that points directly at a shape. Its nodes do not go through finish(),
// so their bounds and flags keep their defaults.
std::optional<node> compiler::clipKid(const svg::elem& e, const svg::style& ps, int depth) {
  if (budget <= 0 || geometry < 0 || depth >= 2) return std::nullopt;
  budget--;
  const svg::style s = style(e, ps);
  if (!s.display || !s.visible) return std::nullopt;
  node n;
  n.m = parseTransform(e.attrOr("transform"));
  if (isShape(e.name)) {
    svg::path p = shapePath(e);
    if (p.ops.empty() || !charge(p)) return std::nullopt;
    n.shape = std::make_unique<svg::shape>();
    n.shape->path = std::move(p);
    n.shape->evenOdd = s.clipEvenOdd;
    return n;
  }
  if (e.name == "use") {
    const svg::elem* t = lookup(hrefID(e));
    if (!t || !isShape(t->name)) return std::nullopt;
    auto k = clipKid(*t, s, depth + 1);
    if (!k) return std::nullopt;
    n.m = mul(n.m, translation(length(e, "x", vw_, 0), length(e, "y", vh_, 0)));
    n.kids.push_back(std::move(*k));
    return n;
  }
  return std::nullopt;
}

std::shared_ptr<const maskDef> compiler::maskRef(const std::string& id) {
  const svg::elem* t = lookup(id);
  if (!t || t->name != "mask") return nullptr;
  if (auto it = masks_.find(t); it != masks_.end()) return it->second;
  // Mask content goes through elem() and may name the same mask again; it then finds null and is
  // drawn unmasked.
  masks_[t] = nullptr;
  nesting guard(nest_);
  if (guard.tooDeep()) {
    masks_.erase(t);
    return nullptr;
  }

  auto def = std::make_shared<maskDef>();
  def->units = base::strings::Trim(t->attrOr("maskUnits"), kSpace) != "userSpaceOnUse";
  def->content = base::strings::Trim(t->attrOr("maskContentUnits"), kSpace) == "objectBoundingBox";
  const double rw = def->units ? 1 : vw_, rh = def->units ? 1 : vh_;
  // By default the region extends a tenth beyond each side: -0.1 and 1.2 in bounding-box units, or
  // x -20 and width 240 for user space in a viewport 200 wide.
  def->region = box{length(*t, "x", rw, -0.1 * rw), length(*t, "y", rh, -0.1 * rh), length(*t, "width", rw, 1.2 * rw),
                    length(*t, "height", rh, 1.2 * rh)};
  const svg::style& st = domStyle(*t);
  def->alpha = st.maskAlpha;
  for (const auto& kid : t->kids) {
    if (auto k = elem(*kid, st)) def->kids.push_back(std::move(*k));
  }
  masks_[t] = def;
  return def;
}

}  // namespace kivo::svg
