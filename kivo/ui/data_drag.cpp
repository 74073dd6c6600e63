// Native data drags started from an element: the start through the host, its completion, and
// the preview picture sampled from the last painted frame at one pixel per logical unit.
#include "kivo/ui/data_drag.h"

#include <algorithm>

#include "kivo/internal/raster/damage.h"
#include "kivo/ui/dragdrop.h"
#include "kivo/ui/runtime.h"

namespace kivo::ui {

// Renders the whole scene again in software and copies out the element's rectangle by nearest
// sample. An empty rectangle returns a preview without an image.
dragPreview engine::dataPreview(state* st) {
  dragPreview out;
  float s = host != nullptr ? host->size()[2] : 1;
  int w = static_cast<int>(st->vw), h = static_cast<int>(st->vh);
  if (w <= 0 || h <= 0) return out;
  // Larger elements are cropped, not scaled down: one 800 wide keeps its left 512.
  w = std::min(w, 512);
  h = std::min(h, 512);
  raster::Renderer r;
  r.Render(scene);
  const raster::Image& src = r.Image;
  auto img = std::make_shared<scene::Image>();
  img->Resize(w, h);
  std::fill(img->Pix.begin(), img->Pix.end(), uint8_t{0});
  for (int j = 0; j < h; j++) {
    for (int i = 0; i < w; i++) {
      // Logical units to scene pixels: at scale 2 with vx = 10, column 3 reads pixel 26.
      float fx = (static_cast<float>(i) + st->vx) * s, fy = (static_cast<float>(j) + st->vy) * s;
      // Points outside the rendered picture stay transparent from the fill above.
      if (!(fx >= 0 && fy >= 0)) continue;
      int64_t sx = static_cast<int64_t>(fx), sy = static_cast<int64_t>(fy);
      if (sx >= src.W || sy >= src.H) continue;
      const uint8_t* p = src.Row(sy) + sx * 4;
      uint8_t* q = img->Pix.data() + (static_cast<size_t>(j) * static_cast<size_t>(w) + static_cast<size_t>(i)) * 4;
      // The two images order their colour bytes differently, so the first and third swap.
      q[0] = p[2];
      q[1] = p[1];
      q[2] = p[0];
      q[3] = p[3];
    }
  }
  out.image = img;
  scene::Vec2 at{st->pressX + st->x, st->pressY + st->y};
  if (st->world.Set) at = st->world.Point(at.X, at.Y);
  float hx = at.X - st->vx, hy = at.Y - st->vy;
  // Kept inside the picture, since the press may lie in the part cropped away.
  out.hotX = std::clamp(hx >= 0 ? static_cast<int>(hx) : 0, 0, w - 1);
  out.hotY = std::clamp(hy >= 0 ? static_cast<int>(hy) : 0, 0, h - 1);
  return out;
}

void engine::startNativeDrag(state* st, float x, float y) {
  // This reference is also captured by the callback, so the source outlives the element's state
  // until the drag ends.
  std::shared_ptr<dataSource> src = st->dataSource;
  transfer::DragOptions opts = src->options;
  if (!opts.Preview) {
    dragPreview pv = dataPreview(st);
    opts.Preview = pv.image;
    opts.Hotspot = scene::IPoint{pv.hotX, pv.hotY};
  }
  // The drag may finish after the engine is gone, so completion holds it weakly and still tells
  // the source.
  std::weak_ptr<engineRef> weak = owner;
  auto done = [weak, src](const transfer::Result& r) {
    if (auto ref = weak.lock(); ref && ref->rt != nullptr) ref->rt->nativeDragDone();
    if (src->options.Done) src->options.Done(r);
  };
  // Replaces the source's own Done, which the wrapper calls after the engine has cleared its drag.
  opts.Done = done;
  transfer::Data payload = src->data ? src->data() : transfer::Data();
  base::Status err = host != nullptr ? host->startDataDrag(payload, drag->value, opts, x, y)
                                     : base::Status(base::Error("kivo: a data drag requires native UI"));
  // A start that fails takes the same path as a finished drag, so the engine's state is cleared
  // and the source hears the error.
  if (!err.Ok()) {
    transfer::Result r;
    r.Err = err.Err();
    done(r);
  }
}

// Ends the press along with the drag, so that the element doesn't stay pressed.
void engine::nativeDragDone() {
  drag.reset();
  if (pressed != nullptr) {
    pressed->pressed = false;
    pressed = nullptr;
  }
  clearDataOver();
  if (!closed) requestFrame();
}

}  // namespace kivo::ui
