// The other way out: each mail handed to the local mail server (Postfix,
// Exim, msmtp, ... through their sendmail command) instead of an own SMTP
// session. For every mail the command runs as
//   SENDMAIL -i -f FROMEMAIL -- RECIPIENT...
// (no shell), in the run's directory, with the mail on its standard input.
// Exit status 0 is the server's acceptance, and the outbound is cleaned up
// as after a "250"; any other status leaves the mail's entries queued. A command that cannot
// be started, or that does not finish within NETTIMEOUT, ends the run with
// that mail unfinished.
#pragma once

#include "smtp/mail_context.h"

// Hands over every mail of the send list; false when the run ended early (a
// stop, a command that did not start or hung) or when any mail was refused.
bool DeliverThroughSendmail(TMailContext& context);
