// One row of the redirect table: a FidoNet address whose queued mail goes to
// an e-mail address.
#pragma once

#include "app/fixed_text.h"

constexpr int kMaxRedirects = 250;

struct TRedirectEntry {
  FixedText<30> Address;  // zone:net/node.point, completed when read
  FixedText<128> EMail;
  FixedText<79> Name;  // shown in the "To: " header
};
