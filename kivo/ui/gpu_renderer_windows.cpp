// The window host's GPU renderer on Windows: the Direct3D 11 back end.
#include <memory>
#include <utility>

#include "kivo/internal/gpu/d3d11/device/device.h"
#include "kivo/internal/gpu/d3d11/renderer.h"
#include "kivo/ui/window.h"

namespace kivo::ui {
namespace {

class d3d11Renderer final : public gpuRenderer {
 public:
  explicit d3d11Renderer(std::unique_ptr<d3d11::Renderer> r, bool offscreen) : r_(std::move(r)), offscreen_(offscreen) {}
  void Release() override { r_->Release(); }
  base::Status Render(const scene::Scene& s) override { return r_->Render(s); }
  bool hasSoftware() const override { return true; }
  bool Software() override { return r_->Software(); }
  bool hasFrameInfo() const override { return true; }
  std::string FrameInfo() override { return r_->FrameInfo(); }
  bool hasPixels() const override { return offscreen_; }
  std::span<const uint8_t> Pixels() override { return r_->Pixels(); }

 private:
  std::unique_ptr<d3d11::Renderer> r_;
  bool offscreen_;
};

}  // namespace

base::Result<std::unique_ptr<gpuRenderer>> newGPURenderer(const platform::SurfaceNative& native) {
  if (native.HWND == 0) return base::Error("the surface has no window");
  // Wine draws a swap chain on a child window, which the surface is, off the screen and never
  // shows it (Wine 8: the window stays black), and it has no DirectComposition: there the
  // frames are drawn into memory and the host shows them as it shows the CPU rasteriser's.
  const bool offscreen = !native.Composed && d3d11::device::UnderWine();
  BASE_ASSIGN(std::unique_ptr<d3d11::Renderer> r,
              offscreen ? d3d11::newOffscreenRenderer() : d3d11::newRenderer(native.HWND, native.Composed));
  return std::unique_ptr<gpuRenderer>(std::make_unique<d3d11Renderer>(std::move(r), offscreen));
}

}  // namespace kivo::ui
