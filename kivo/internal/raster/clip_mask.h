// Clip masks: the coverage of a stack of clips rasterised into a picture, for renderers that
// cannot evaluate a transformed or nested rounded clip per pixel themselves (the GPU
// compositor samples the mask's alpha). The coverage is the CPU rasteriser's own clip
// coverage, so a masked clip cuts exactly where the CPU path cuts.
#pragma once

#include <memory>
#include <span>

#include "kivo/internal/scene/geom.h"
#include "kivo/internal/scene/scene.h"

namespace kivo::raster {

// Rasterises the intersection of `shapes` (outermost first) over the frame pixels min..max
// (max exclusive): pixel (x, y) of the result is frame pixel (min.X + x, min.Y + y), written
// as premultiplied black (0, 0, 0, coverage). Redraws into img when given, keeping its
// storage when the size allows (resizing counts as a change of its own), else makes a new
// picture; the version advances on every call so that textures made from the picture are
// refreshed. A clip whose map has no inverse hides everything.
std::shared_ptr<scene::Image> ClipMask(std::shared_ptr<scene::Image> img, std::span<const scene::ClipShape> shapes,
                                       scene::IPoint min, scene::IPoint max);

}  // namespace kivo::raster
