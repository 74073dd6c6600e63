// Materials: element backgrounds painted by code instead of by a colour (a frosted-glass
// backdrop, for example), given the box and its corner radii in the element's own space.
#pragma once

#include <memory>

#include "kivo/ui/transform.h"

namespace kivo::ui {

class Painter;
struct node;
struct Element;

class Material {
 public:
  virtual ~Material() = default;
  // Paints everything inside rect (logical pixels) and respects the radii (top-left,
  // top-right, bottom-right, bottom-left).
  virtual void PaintMaterial(Painter& p, Rect rect, Radii radii) = 0;
};

// A material that first builds the material for one element.
class MaterialBuilder : public Material {
 public:
  virtual std::shared_ptr<Material> BuildMaterial(Element e) = 0;
};

// The framework's own materials, which build from the element record directly.
class nodeMaterialBuilder : public Material {
 public:
  virtual std::shared_ptr<Material> BuildMaterial(node* n) = 0;
};

}  // namespace kivo::ui
