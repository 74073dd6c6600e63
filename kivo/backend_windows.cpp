// The framework's desktop backend on Windows: the Win32 one.
#include "kivo/internal/windows/backend.h"
#include "kivo/mainloop.h"

namespace kivo::internal {

std::shared_ptr<platform::Backend> newBackend() { return windows::NewBackend(); }

}  // namespace kivo::internal
