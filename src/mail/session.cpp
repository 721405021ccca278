#include "mail/session.h"

#include "app/braxolin.h"

TMailSession* CurrentSession = nullptr;

// Placeholder until the socket client and the SMTP dialogue exist.
void RunMailSession(TMailSession& session) { (void)session; }
