// The one stop request from outside a run: the Stop and Exit buttons, and
// SIGINT/SIGTERM on the console, set it; every wait and loop of the run
// looks at it and ends. Cleared when a run begins. Atomic because a signal
// handler sets it.
#pragma once

#include <atomic>

extern std::atomic<bool> AbortRun;
