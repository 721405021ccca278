// The pause after each accepted mail (MAILPAUSE milliseconds; a negative
// value counts as 0). It handles no events, but a stop ends it early.
#pragma once

#include "platform/event_wait.h"

void PauseAfterMessage(const EventWait& wait, int mail_pause);
