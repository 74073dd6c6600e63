// === pictures: SVG documents drawn at a pixel size on tasks of the window's own, never in a
// frame, and cached per document, size, colour and stretch.
//
// A paint that wants a picture not drawn yet queues its draw and shows, meanwhile, the latest
// picture of the same document at another size or colour, scaled (or nothing, the first time).
// The draw's task asks the window for a frame when the pixels are there; the next paint that
// wants them takes them into the cache. A draw no paint asked for any more (the picture
// changed size, or left the window) is cancelled: its task skips it, or drops its pixels.
//
// The queue belongs to the window, the tasks hold the queue and their jobs, never the engine:
// a task that is still drawing when its window goes ends on its own.
#include <algorithm>

#include "kivo/mainloop.h"
#include "kivo/ui/runtime.h"
#include "kivo/ui/svg.h"

namespace kivo::ui {

struct pictureQueue : TaskQueue<std::shared_ptr<pictureJob>> {
  using TaskQueue::TaskQueue;
};

namespace {

// One picture drawn on one of the window's drawing tasks.
void drawPicture(std::shared_ptr<pictureJob>& j) {
  if (j->hold) j->hold(j->key);
  std::shared_ptr<std::vector<uint8_t>> pix;
  if (!j->cancelled.load()) {
    const pictureKey& k = j->key;
    pix = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(k.w) * static_cast<size_t>(k.h) * 4);
    j->svg->doc.Draw(svg::RGBA::Of(pix->data(), k.w, k.h), k.color.scene(), k.stretch);
    if (j->cancelled.load()) pix.reset();
  }
  j->done.Set(pix);
  if (pix) j->wake.Invalidate();
}

}  // namespace

std::shared_ptr<scene::Image> engine::pictureFor(const pictureKey& key, const std::shared_ptr<const SVG>& sv) {
  auto& pics = svgs.pictures;
  if (auto it = pics.find(key); it != pics.end()) {
    it->second.used = frame;
    return it->second.img;
  }
  if (auto it = svgs.drawing.find(key); it == svgs.drawing.end()) {
    auto j = std::make_shared<pictureJob>();
    j->key = key;
    j->svg = sv;
    j->hold = svgs.hold;
    j->wake = Services(owner);
    j->asked = paints;
    svgs.drawing.emplace(key, j);
    if (!svgs.queue) svgs.queue = std::make_shared<pictureQueue>(kPictureTasks, drawPicture);
    svgs.queue->Push(std::move(j));
  } else if (std::optional<base::Result<std::shared_ptr<std::vector<uint8_t>>>> r = it->second->done.TryGet();
             r && r->Ok() && r->Value() != nullptr) {
    std::shared_ptr<std::vector<uint8_t>> pix = r->Value();
    svgs.drawing.erase(it);
    // The image of an entry of the same size no longer drawn (another colour) takes the
    // pixels: its storage and identity are reused.
    std::shared_ptr<scene::Image> img;
    for (auto e = pics.begin(); e != pics.end(); ++e) {
      const pictureKey& k = e->first;
      if (k.s == key.s && k.w == key.w && k.h == key.h && k.stretch == key.stretch && e->second.used != frame) {
        img = e->second.img;
        pics.erase(e);
        img->Pix.swap(*pix);
        img->Changed();
        break;
      }
    }
    if (!img) img = scene::NewImageRGBA(key.w, key.h, std::move(*pix));
    pics[key] = picture{img, frame, sv};
    return img;
  } else {
    it->second->asked = paints;
  }
  // The stand-in: the same colour first, then the most recently drawn, then the largest.
  picture* best = nullptr;
  const pictureKey* bestKey = nullptr;
  for (auto& [k, p] : pics) {
    if (k.s != key.s || k.stretch != key.stretch) continue;
    if (best != nullptr) {
      const bool same = k.color == key.color, bestSame = bestKey->color == key.color;
      if (same != bestSame) {
        if (!same) continue;
      } else if (p.used != best->used) {
        if (p.used < best->used) continue;
      } else if (int64_t{k.w} * k.h <= int64_t{bestKey->w} * bestKey->h) {
        continue;
      }
    }
    best = &p;
    bestKey = &k;
  }
  if (best == nullptr) return nullptr;
  best->used = frame;
  return best->img;
}

void engine::endPictures() {
  std::erase_if(svgs.drawing, [&](const auto& e) {
    if (e.second->asked == paints) return false;
    e.second->cancelled = true;
    return true;
  });
}

void engine::prunePictures() {
  auto& pics = svgs.pictures;
  std::erase_if(pics, [&](const auto& e) { return e.second.used + 30 < frame; });
  int64_t total = 0;
  for (const auto& [k, p] : pics) total += int64_t{k.w} * k.h;
  while (total > kPicturePixels) {
    auto old = pics.end();
    for (auto it = pics.begin(); it != pics.end(); ++it) {
      if (it->second.used != frame && (old == pics.end() || it->second.used < old->second.used)) old = it;
    }
    if (old == pics.end()) return;
    total -= int64_t{old->first.w} * old->first.h;
    pics.erase(old);
  }
}

bool engine::waitPictures() {
  if (svgs.drawing.empty()) return false;
  for (const auto& [k, j] : svgs.drawing) (void)j->done.Wait(base::Background());
  return true;
}

void engine::cancelPictures() {
  for (const auto& [k, j] : svgs.drawing) j->cancelled = true;
  svgs.drawing.clear();
  if (svgs.queue) svgs.queue->Close();
}

}  // namespace kivo::ui
