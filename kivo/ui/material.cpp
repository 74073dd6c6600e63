// === effects and materials.
#include "kivo/ui/material.h"

#include "kivo/ui/paint.h"
#include "kivo/ui/runtime.h"

namespace kivo::ui {

void node::Material(std::shared_ptr<ui::Material> m) {
  // A framework builder is swapped for the material it builds for this node; a null or any other
  // material fails the cast and is stored as given.
  if (auto* b = dynamic_cast<nodeMaterialBuilder*>(m.get())) m = b->BuildMaterial(this);
  rareMut().material = std::move(m);
  fill = fillMaterial;
}

void Painter::Effect(std::shared_ptr<const scene::Effect> effect, float x, float y, float w, float h, float blur,
                     const Radii& radii, const std::array<float, 20>& params) {
  if (!effect || w <= 0 || h <= 0) return;
  scene::Op op;
  op.Kind = scene::Kind::Effect;
  op.Rect = snapRect(x, y, w, h);
  op.Radii = {radii[0] * scale, radii[1] * scale, radii[2] * scale, radii[3] * scale};
  // The index the push_back below will fill, so it must be read first: with 3 effects already
  // listed, Start is 3 and the new entry lands at 3.
  op.Start = static_cast<int32_t>(s->Effects.size());
  op.Opacity = opacity;
  add(std::move(op));
  scene::EffectOp e;
  e.Effect = std::move(effect);
  e.Blur = blur;
  e.Params = params;
  s->Effects.push_back(std::move(e));
}

}  // namespace kivo::ui
