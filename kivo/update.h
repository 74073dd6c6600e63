// The updater module's seat in the application's lifecycle: leftovers of an applied update
// are removed on a task of their own when Run starts, and a relaunch asked for runs when the
// application finishes.
#pragma once

namespace kivo {

void removeUpdateLeftovers();
void relaunchProgram();

}  // namespace kivo
