#include "mail/session.h"

#include "app/braxolin.h"
#include "mail/smtp_opening.h"
#include "mail/smtp_transaction.h"
#include "mail/socket_client.h"

TMailSession* CurrentSession = nullptr;

namespace {

void ConnectAndDeliver(TMailSession& session) {
  FindLocalHost(session);
  if (!AbortRun) ResolveServer(session);
  if (!AbortRun) FindServicePort(session);
  if (!AbortRun) CreateSocket(session);
  if (!AbortRun) ConnectServer(session);
  if (!AbortRun && session.Form.SmtpTls == SmtpTlsMode::kImplicitTls) SecureConnection(session);
  if (!AbortRun) DeliverSendList(session);
}

}  // namespace

void RunMailSession(TMailSession& session) {
  TBraxolin& form = session.Form;
  session.Dial.EntryCount = 0;
  if (form.AutoDial != 0) DialNetwork(session);
  form.LogLine("-- " + SocketLayerDescription());
  form.LogLine("-- " + SocketLayerStatus());
  try {
    ConnectAndDeliver(session);
  } catch (...) {
    // An error that ends the run still closes the connection and hangs up
    // the line this session dialled.
    session.Socket.Close();
    if (form.AutoDial != 0) {
      try {
        HangUp(session);
      } catch (...) {
      }
    }
    throw;
  }
  session.Socket.Close();
  if (form.AutoDial != 0) HangUp(session);
}
