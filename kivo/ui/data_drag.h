// Native data drags started from an element: the preview picture rendered from the last
// frame for a source that brings none.
#pragma once

#include <memory>

namespace kivo::scene {
class Image;
}  // namespace kivo::scene

namespace kivo::ui {

struct dragPreview {
  std::shared_ptr<const scene::Image> image;  // none when the element has no visible area
  int hotX = 0, hotY = 0;
};

}  // namespace kivo::ui
