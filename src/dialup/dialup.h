// Bringing a dial-up link up before the mail session and down after it.
#pragma once

#include <cstdint>

struct TMailSession;

struct TDialState {
  bool DialConnected = false;
  std::int32_t EntryCount = 0;
};

void DialNetwork(TMailSession& session);
void HangUp(TMailSession& session);
