// The window host's GPU renderer elsewhere: there is no GPU back end for these systems, so
// frames are drawn by the CPU rasteriser.
#include "kivo/ui/window.h"

namespace kivo::ui {

base::Result<std::unique_ptr<gpuRenderer>> newGPURenderer(const platform::SurfaceNative& native) {
  if (native.HWND == 0) return base::Error("the surface has no window");
  return base::Error("Direct3D 11 is not available on this system");
}

}  // namespace kivo::ui
