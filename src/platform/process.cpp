#include "platform/process.h"

#include <signal.h>

#include <cerrno>

bool ProcessExists(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }
