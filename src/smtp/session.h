// TMailSession: one SMTP session, the top level of the carrier that talks
// to the server itself (its mail context: the delivery, the run's services
// and what composing and the bookkeeping are handed). It owns two values
// more: the connection to the server and the dialogue with it.
#pragma once

#include <string>

#include "smtp/mail_context.h"
#include "smtp/smtp_connection.h"
#include "smtp/smtp_dialogue.h"

struct TMailSession : TMailContext {
  using TMailContext::TMailContext;

  TSmtpConnection Link;
  TSmtpDialogue Dialogue;
};

// Logs why the session cannot go on (not after a stop, which says enough)
// and returns false.
bool EndSession(TMailSession& session, const std::string& why);
