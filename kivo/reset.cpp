// The framework's whole process state back to how it is at start, for tests that run the
// application several times in one process.
#include "kivo/app.h"
#include "kivo/documents.h"
#include "kivo/identity.h"
#include "kivo/locale.h"
#include "kivo/mainloop.h"
#include "kivo/menu.h"
#include "kivo/modules.h"
#include "kivo/state.h"
#include "kivo/webhost.h"
#include "kivo/window.h"

namespace kivo::internal {

void Reset(std::shared_ptr<platform::Backend> backend) {
  joinTasks();
  resetLoop(std::move(backend));
  App.reset();
  resetWindows();
  resetDrags();
  resetMenus();
  resetWindowStates();
  resetDocuments();
  resetCookieCalls();
  resetIdentity();
  resetStartPaths();
  resetLocale();
  Theme.reset();
  Clipboard.reset();
  Network.reset();
  Power.onSuspend.clear();
  Power.onResume.clear();
  Power.onLockScreen.clear();
  Power.onUnlockScreen.clear();
  Screen.onDisplaysChanged.clear();
}

}  // namespace kivo::internal
