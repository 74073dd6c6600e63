// Stand-ins for the UI Automation provider until its code lands in this package: surfaces
// answer no accessibility requests. The file goes away with the change that brings the real
// definitions.
#include "kivo/internal/windows/hooks_windows.h"

namespace kivo::windows {

std::optional<LRESULT> getObject(surface&, WPARAM, LPARAM) { return std::nullopt; }
void updateAccessibility(surface&, const platform::AccessTree*) {}
void destroyAccess(surface&) {}

}  // namespace kivo::windows
