// Bringing a dial-up link up before the mail session and down after it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dialup/dialup_backend.h"

struct TMailSession;

// More phone-book entries than this count as no dial-up networking.
constexpr int kMaxDialEntries = 25;

struct TDialState {
  // A dial event reported the connected state; cleared by HangUp.
  bool DialConnected = false;
  // Result of the last dial-up call, or the error of a dial event (0: none).
  std::uint32_t RasResult = 0;
  std::int32_t EntryCount = 0;
  std::vector<std::string> Entries;
  // The connection this session uses.
  DialHandle RasConnection = kNoConnection;
};

// Brings the AUTODIAL entry up, or finds it up already. Sets AUTODIAL to 0
// when no hang-up must follow; may set AbortRun.
void DialNetwork(TMailSession& session);
// Hangs up the session's own connection; always logs.
void HangUp(TMailSession& session);
// Applies one dial event to the session.
void HandleDialEvent(TMailSession& session, const TDialEvent& event);
