#include "dialup/dialup.h"

#include "mail/session.h"

// Placeholders until the dial-up backends exist.
void DialNetwork(TMailSession& session) { (void)session; }
void HangUp(TMailSession& session) { (void)session; }
