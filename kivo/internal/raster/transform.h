// Drawing under transforms and hit testing. An op whose Transform is set is drawn by inverse
// mapping: every pixel centre is mapped back into the op's own space and the same shape
// arithmetic is evaluated there; pixels near an edge are supersampled 4 x 4.
#pragma once

#include "kivo/internal/raster/shape.h"
#include "kivo/internal/scene/affine.h"
#include "kivo/internal/scene/scene.h"

namespace kivo::raster {

// Coverage 0..1 of the pixel centred at (x, y) in frame pixels by shape s drawn under the
// map m, whose inverse is inv.
float transformedCoverage(const shape& s, const scene::Affine& m, const scene::Affine& inv, float x, float y);

// Whether (x, y) lies inside the rounded (or continuous) rectangle; the left and top edges
// are inside, the right and bottom edges outside, and a point on the curved edge is inside.
bool Contains(const scene::Rect& r, const scene::Radii& radii, bool continuous, float x, float y);

}  // namespace kivo::raster
