// The Win32 desktop backend is not written yet; until it is, the framework runs on the
// headless backend here too, so that the framework and its tests build and run under Wine.
#include "kivo/internal/platform/headless.h"
#include "kivo/mainloop.h"

namespace kivo::internal {

std::shared_ptr<platform::Backend> newBackend() { return std::make_shared<platform::Headless>(); }

}  // namespace kivo::internal
