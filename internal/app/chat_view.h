// The message list's scroll and list state as the views need them. The controller itself
// keeps only the few values it sets (offset, follow flag, scroll-to-end request, resets); the
// chat area's props carry these states, which take those values over once per frame.
#pragma once

#include <cstdint>

#include "kivo/ui/list.h"
#include "kivo/ui/scroll.h"

namespace murlo::app {

struct chatViewState {
  kivo::ui::ScrollState scroll;
  kivo::ui::ListState list;
  int64_t resets = -1;  // the controller's chatListResets last taken over
  float syncedY = 0;    // chatScrollY as last taken over or written back
};

}  // namespace murlo::app
