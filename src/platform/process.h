// Whether a process of this machine still exists.
#pragma once

#include <sys/types.h>

// True while the process exists, also when it is another user's.
bool ProcessExists(pid_t pid);
