#include "mail/session.h"

#include "mail/smtp_opening.h"
#include "mail/smtp_transaction.h"
#include "mail/socket_client.h"
#include "platform/stop_request.h"

namespace {

bool ConnectAndDeliver(TMailSession& session) {
  if (!FindLocalHost(session) || !ResolveServer(session) || !FindServicePort(session) || !CreateSocket(session) ||
      !ConnectServer(session)) {
    return false;
  }
  if (session.Config.SmtpTls == SmtpTlsMode::kImplicitTls && !SecureConnection(session)) return false;
  return DeliverSendList(session);
}

// Closes the connection when the session ends, however it ends.
struct CloseOnExit {
  Connection& socket;
  ~CloseOnExit() { socket.Close(); }
};

}  // namespace

bool RunSmtpSession(TMailSession& session) {
  CloseOnExit close{session.Socket};
  return ConnectAndDeliver(session);
}

bool EndSession(TMailSession& session, const std::string& why) {
  if (!AbortRun) session.LogLine(why);
  return false;
}
