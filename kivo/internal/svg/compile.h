// The compiler turns a cascaded element tree into the render tree the renderer draws:
// computed styles, basic-shape geometry, `use` expansion, nested viewports, resolved paints,
// gradients, clip paths and masks, and per node its bounds and the two flags that let the
// renderer avoid offscreen layers. The render tree refers to nothing of the element tree.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kivo/internal/svg/geom.h"
#include "kivo/internal/svg/style.h"
#include "kivo/internal/svg/xml.h"

namespace kivo::svg {

// Elements and clip-path children compiled per document at most.
constexpr int kCompileBudget = 131072;
// Gradient elements followed along an href chain at most.
constexpr size_t kGradientChain = 32;
// Path points in the render tree at most, counted per use: a path drawn through many `use`
// references is stored and drawn once for each. A dashed stroke counts the dashes it cuts its
// path into besides, each as the two-point path it becomes. More fails the parse.
constexpr int64_t kGeometryBudget = 2097152;
// Offscreen layers one drawing holds at once at most, besides its own (group opacity, clip
// paths and masks nest them; each is as large as the drawing). More fails the parse.
constexpr int kMaxLayers = 16;
// Render-tree nesting at most: element depth plus what `use`, mask and clip-path references
// add. Deeper content is left out, so that hostile reference chains cannot exhaust the stack.
constexpr int kMaxNesting = 512;

struct stop {
  double offset = 0;
  rgba color;
  bool current = false;  // take the drawing's current colour
  double opacity = 1;
};

struct gradient {
  bool radial = false;
  bool bbox = true;  // object-bounding-box units
  matrix m;
  uint8_t spread = 0;  // 0 pad, 1 reflect, 2 repeat
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  double cx = 0, cy = 0, r = 0, fx = 0, fy = 0, fr = 0;
  std::vector<svg::stop> stops;
};

struct paint {
  uint8_t kind = paintNone;  // 0 none, 1 colour, 2 current colour, 3 gradient
  rgba color;
  std::shared_ptr<const svg::gradient> grad;
};

struct shape {
  svg::path path;
  svg::paint fill, stroke;
  double fillOpacity = 1, strokeOpacity = 1;
  bool evenOdd = false;
  double width = 1;
  double miter = 4;
  uint8_t cap = 0, join = 0;
  std::vector<double> dashes;
  double dashOffset = 0;
  bool strokeFirst = false;
};

struct clipDef;
struct maskDef;

struct node {
  matrix m;
  double opacity = 1;
  std::shared_ptr<const clipDef> clip;
  std::shared_ptr<const maskDef> mask;
  std::unique_ptr<svg::shape> shape;
  std::vector<node> kids;
  box bbox;
  bool hasBox = false;
  bool single = false;  // draws each pixel at most once
  bool flat = false;    // one compositing operation when drawn into its parent
};

struct clipDef {
  bool bbox = false;
  matrix m;
  std::vector<node> kids;
  std::shared_ptr<const clipDef> clip;
};

struct maskDef {
  bool units = true;     // the region is in object-bounding-box units
  bool content = false;  // the content is in object-bounding-box units
  box region;
  bool alpha = false;
  std::vector<node> kids;
};

// What the document drawing needs of a compiled document.
struct compiled {
  std::shared_ptr<const node> root;  // absent when the root is not displayed
  box view;
  aspect par;
  double w = 0, h = 0;
  bool current = false;
  int layers = 0;  // offscreen layers a drawing holds at once, besides its own
};

class compiler {
 public:
  explicit compiler(const svg::elem& root);

  compiled doc();
  std::optional<node> elem(const svg::elem& e, const svg::style& ps);
  void group(node& n, const svg::elem& e, const svg::style& s);
  void finish(node& n, const svg::style& s);
  std::vector<node> viewport(const svg::elem& e, const svg::style& s, double x, double y, double width,
                             double height);
  bool use(node& n, const svg::elem& e, const svg::style& s);
  svg::path shapePath(const svg::elem& e) const;
  std::pair<double, double> radii(const svg::elem& e, double refX, double refY) const;
  svg::paint paint(uint8_t kind, const std::string& id, uint8_t fallback, const svg::style& s, const rgba& color);
  double length(const svg::elem& e, std::string_view name, double ref, double def) const;
  double diag() const;
  svg::style style(const svg::elem& e, const svg::style& parent) const;
  const svg::style& domStyle(const svg::elem& e);

  std::shared_ptr<const svg::gradient> gradient(const svg::elem& e);
  std::vector<svg::stop> stops(const svg::elem& g);
  std::shared_ptr<const clipDef> clipRef(const std::string& id);
  std::optional<node> clipKid(const svg::elem& e, const svg::style& ps, int depth);
  std::shared_ptr<const maskDef> maskRef(const std::string& id);

  int budget = kCompileBudget;
  int64_t geometry = kGeometryBudget;  // below zero: the document has too much


 private:
  const svg::elem* lookup(const std::string& id) const;
  // Takes the path's points from the geometry budget; false once it is spent.
  bool charge(const svg::path& p);
  // Takes the dashes a stroke of the shape draws from the geometry budget; false once it is spent.
  bool chargeDashes(const svg::shape& s);

  const svg::elem& root_;
  std::unordered_map<std::string, const svg::elem*> ids_;
  std::unordered_map<const svg::elem*, svg::style> styles_;
  std::unordered_map<const svg::elem*, std::shared_ptr<const svg::gradient>> grads_;
  std::unordered_map<const svg::elem*, std::shared_ptr<const clipDef>> clips_;
  std::unordered_map<const svg::elem*, std::shared_ptr<const maskDef>> masks_;
  // Path data read once per element: a path referenced many times is parsed once.
  mutable std::unordered_map<const svg::elem*, svg::path> paths_;
  std::vector<const svg::elem*> using_;
  double vw_ = 0, vh_ = 0;
  svg::style base_;
  bool current_ = false;
  int nest_ = 0;
};

// The most dashes the renderer cuts a stroke of p into with this pattern (even-sized with a
// positive sum), counting every subpath from the start of the pattern; never more than the
// renderer's per-stroke limit.
int64_t dashCount(const path& p, const std::vector<double>& dashes);

// The offscreen layers drawing n holds at once, as the renderer takes them.
int layerDepth(const node& n);

// A trimmed length that is no percentage, in user units.
std::optional<double> absLength(std::string_view text);
// The id of a local href ("#id"), or empty.
std::string hrefID(const elem& e);

}  // namespace kivo::svg
