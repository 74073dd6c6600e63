// Without a desktop backend of its own, this system runs the framework on the headless one.
#include "kivo/internal/platform/headless.h"
#include "kivo/mainloop.h"

namespace kivo::internal {

std::shared_ptr<platform::Backend> newBackend() { return std::make_shared<platform::Headless>(); }

}  // namespace kivo::internal
