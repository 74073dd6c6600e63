// Tasks of the page bridge: one per page call, app-scheme request and app-scheme download.
// Each runs on a thread of its own; the set keeps them so that nothing is left running
// unseen: finished threads are joined as new ones start, and Wait joins the rest.
#pragma once

#include <functional>

namespace kivo::bridge {

// Starts fn on a new tracked thread.
void go(std::function<void()> fn);

// Waits until every task started so far has returned (tests, and the end of the program).
void waitTasks();

}  // namespace kivo::bridge
