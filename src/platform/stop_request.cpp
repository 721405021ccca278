#include "platform/stop_request.h"

std::atomic<bool> AbortRun{false};
