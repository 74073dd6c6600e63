/*
 * Parses an SVG held in a string constant, renders it off screen through the UI library and
 * encodes the pixels as PNG bytes, which a function-local static then keeps for later calls.
 */
#include "internal/app/window_icon.h"

#include <string_view>

#include "base/image.h"
#include "base/png/png.h"
#include "kivo/ui/api.h"
#include "kivo/ui/svg.h"

namespace murlo::app {
namespace {

namespace ui = kivo::ui;

// A speech bubble with three dots on the window's dark surface.
constexpr std::string_view kMark =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">)"
    R"(<rect x="8" y="8" width="240" height="240" rx="56" fill="#181818"/>)"
    R"(<path d="M68 64h120a24 24 0 0 1 24 24v64a24 24 0 0 1-24 24h-64l-40 32v-32h-16a24 24 0 0 1-24-24v-64a24 24 0 0 1 24-24z" fill="#ffffff"/>)"
    R"(<circle cx="92" cy="120" r="12" fill="#181818"/><circle cx="128" cy="120" r="12" fill="#181818"/>)"
    R"(<circle cx="164" cy="120" r="12" fill="#181818"/></svg>)";

std::string draw() {
  std::shared_ptr<const ui::SVG> mark = ui::MustParseSVG(kMark);
  ui::RGBAImage img = ui::Render(
      [&](const ui::Context& ctx) {
        // The mark's rounded square starts 8 units in from each side, so a transparent root keeps
        // the margin and corners see-through.
        ui::Root(ctx).Background(ui::Color(0, 0, 0, 0));
        ui::Image(ctx, mark).Size(256, 256);
      },
      256, 256, 1);
  base::Result<std::vector<uint8_t>> png = base::png::Encode(
      base::Image::FromRGBA(static_cast<int>(img.Width), static_cast<int>(img.Height), std::move(img.Pix)));
  // A failed encode yields an empty string, which windowIconPNG then keeps without trying again.
  if (!png.Ok()) return {};
  return std::string(png->begin(), png->end());
}

}  // namespace

const std::string& windowIconPNG() {
  // Concurrent first callers wait for a single draw, since C++ initialises a local static once.
  static const std::string png = draw();
  return png;
}

}  // namespace murlo::app
