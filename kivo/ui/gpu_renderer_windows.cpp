// The window host's GPU renderer on Windows: the Direct3D 11 back end.
#include <memory>
#include <utility>

#include "kivo/internal/gpu/d3d11/renderer.h"
#include "kivo/ui/window.h"

namespace kivo::ui {
namespace {

class d3d11Renderer final : public gpuRenderer {
 public:
  explicit d3d11Renderer(std::unique_ptr<d3d11::Renderer> r) : r_(std::move(r)) {}
  void Release() override { r_->Release(); }
  base::Status Render(const scene::Scene& s) override { return r_->Render(s); }
  bool hasSoftware() const override { return true; }
  bool Software() override { return r_->Software(); }
  bool hasFrameInfo() const override { return true; }
  std::string FrameInfo() override { return r_->FrameInfo(); }

 private:
  std::unique_ptr<d3d11::Renderer> r_;
};

}  // namespace

base::Result<std::unique_ptr<gpuRenderer>> newGPURenderer(const platform::SurfaceNative& native) {
  if (native.HWND == 0) return base::Error("the surface has no window");
  BASE_ASSIGN(std::unique_ptr<d3d11::Renderer> r, d3d11::newRenderer(native.HWND, native.Composed));
  return std::unique_ptr<gpuRenderer>(std::make_unique<d3d11Renderer>(std::move(r)));
}

}  // namespace kivo::ui
