// The CPU rasteriser: draws a display list (Scene) into a premultiplied BGRA image, redrawing
// only what changed (Renderer) and spreading the work over up to eight workers. This header
// is what other packages include.
#pragma once

#include "kivo/internal/raster/damage.h"
#include "kivo/internal/raster/draw.h"
#include "kivo/internal/raster/image.h"
#include "kivo/internal/raster/team.h"
#include "kivo/internal/raster/transform.h"
