// The updater module's seat: nothing is left over from an update and no relaunch is carried
// out until the updater is part of the framework.
#include "kivo/update.h"

namespace kivo {

void removeUpdateLeftovers() {}

void relaunchProgram() {}

}  // namespace kivo
