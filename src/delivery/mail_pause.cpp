#include "delivery/mail_pause.h"

#include <algorithm>

void PauseAfterMessage(const EventWait& wait, int mail_pause) {
  const std::int64_t end = wait.Now() + std::max(0, mail_pause);
  while (!wait.Stopped() && wait.Now() < end) wait.Until(end);
}
