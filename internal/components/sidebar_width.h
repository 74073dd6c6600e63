// The width the sidebar is drawn at, shared by the sidebar, its resize handle and the window
// composition that reveals it.
#pragma once

namespace murlo::components {

// 248 for a saved width of 0 or not a number, else the width clamped to 200..400.
float ClampSidebarWidth(float width);

}  // namespace murlo::components
