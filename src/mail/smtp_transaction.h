// The SMTP dialogue over a connected session: greeting, reset, one mail
// transaction per group of send-list entries that name the same file, the
// summary lines and QUIT.
#pragma once

struct TMailSession;

// False when the session ended early (a failed step, or a stop).
bool DeliverSendList(TMailSession& session);
