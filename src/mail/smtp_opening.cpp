#include "mail/smtp_opening.h"

#include "app/braxolin.h"
#include "mail/line_io.h"
#include "mail/message_size.h"
#include "mail/server_extensions.h"
#include "mail/session.h"
#include "mail/session_wait.h"
#include "mail/smtp_login.h"
#include "mail/socket_client.h"
#include "platform/files.h"

namespace {

bool BeginsWith(const std::vector<std::string>& lines, const char* code) {
  return !lines.empty() && lines.back().compare(0, 3, code) == 0;
}

void Abort(TMailSession& session, const std::string& line) {
  if (!AbortRun) session.Form.LogLine(line);
  AbortRun = true;
}

// The line goes out as usual, but its echo shows `echo` in its place.
void SendSecretLine(TMailSession& session, const std::string& line, const std::string& echo) {
  TBraxolin& form = session.Form;
  if (AbortRun) return;
  const bool log_open = form.LogFileOpen;
  if (log_open) form.LogLine("-> " + echo);
  form.LogFileOpen = false;
  SendLine(session, line);
  form.LogFileOpen = log_open;
}

// EHLO needs a domain; without a local host name the loopback name stands in.
std::string EhloLine(const TMailSession& session) {
  return "EHLO " + (session.LocalHost.empty() ? std::string("localhost") : session.LocalHost);
}

// Sends EHLO and keeps what the server announces; returns whether it was
// accepted.
bool SendEhlo(TMailSession& session) {
  std::vector<std::string> lines;
  SendLine(session, EhloLine(session));
  ReadReplyLines(session, lines);
  session.Extensions = ParseEhloReply(lines);
  return !AbortRun && PositiveReply(lines);
}

bool StartTlsRequired(const TBraxolin& form) { return form.SmtpTls == SmtpTlsMode::kStartTls; }
bool LoginRequired(const TBraxolin& form) { return !form.SmtpUser.empty(); }

void Greet(TMailSession& session) {
  TBraxolin& form = session.Form;
  if (SendEhlo(session) || AbortRun) return;
  if (StartTlsRequired(form) || LoginRequired(form)) {
    Abort(session, "-- Server refused EHLO, aborting");
    return;
  }
  // Only implicit TLS was asked for: the old greeting will do.
  std::vector<std::string> lines;
  SendLine(session, session.LocalHost.empty() ? std::string("HELO") : "HELO " + session.LocalHost);
  ReadReplyLines(session, lines);
}

void StartTls(TMailSession& session) {
  if (!session.Extensions.StartTls) {
    Abort(session, "-- Server does not offer STARTTLS, aborting");
    return;
  }
  std::vector<std::string> lines;
  SendLine(session, "STARTTLS");
  ReadReplyLines(session, lines);
  if (AbortRun) return;
  if (!BeginsWith(lines, "220")) {
    Abort(session, "-- Server refused STARTTLS, aborting");
    return;
  }
  SecureConnection(session);
  if (AbortRun) return;
  // What the server announced before encryption no longer counts.
  if (!SendEhlo(session)) Abort(session, "-- Server refused EHLO, aborting");
}

// One answer to an AUTH LOGIN challenge; false when no challenge came.
bool AnswerChallenge(TMailSession& session, const std::string& answer, const std::string& echo) {
  std::vector<std::string> lines;
  ReadReplyLines(session, lines);
  if (AbortRun || !BeginsWith(lines, "334")) return false;
  SendSecretLine(session, answer, echo);
  return true;
}

void LogIn(TMailSession& session) {
  TBraxolin& form = session.Form;
  if (!session.Socket.Secure()) {
    // The password never crosses the network unencrypted.
    Abort(session, "** SMTPUSER needs SMTPTLS STARTTLS or TLS: the password is never sent unencrypted");
    return;
  }
  const TAuthMechanism mechanism = ChooseAuthMechanism(session.Extensions);
  if (mechanism == TAuthMechanism::kNone) {
    Abort(session, "-- Server offers neither AUTH PLAIN nor AUTH LOGIN, aborting");
    return;
  }
  std::string password;
  if (!FindSmtpPassword(form, password)) {
    AbortRun = true;
    return;
  }
  bool challenged = true;
  if (mechanism == TAuthMechanism::kPlain) {
    std::string command = AuthPlainCommand(form.SmtpUser, password);
    SendSecretLine(session, command, AuthPlainEcho());
    ForgetSecret(command);
  } else {
    SendLine(session, "AUTH LOGIN");
    const std::string user = AuthLoginAnswer(form.SmtpUser);
    std::string answer = AuthLoginAnswer(password);
    challenged = AnswerChallenge(session, user, user) && AnswerChallenge(session, answer, kSecretEcho);
    ForgetSecret(answer);
  }
  ForgetSecret(password);
  if (!challenged) {
    Abort(session, "-- Login refused, aborting");
    return;
  }

  std::vector<std::string> lines;
  ReadReplyLines(session, lines);
  if (AbortRun) return;
  if (BeginsWith(lines, "235")) {
    form.LogLine("-- Logged in as " + form.SmtpUser);
  } else {
    Abort(session, "-- Login refused, aborting");
  }
}

}  // namespace

bool ExtendedDialogueWanted(const TBraxolin& form) {
  return form.SmtpTls != SmtpTlsMode::kNone || !form.SmtpUser.empty();
}

void SecureConnection(TMailSession& session) {
  TBraxolin& form = session.Form;
  if (AbortRun) return;
  FlushWrites(session);
  if (!session.Socket.StartTls(HostPart(session.HostText), form.SmtpCaFile)) {
    Abort(session, "-- TLS failed: " + session.Socket.TlsReason() + ", aborting");
    return;
  }
  // Whatever arrived in the clear was dropped with the socket's input.
  session.DataArrived = false;
  const bool timed_out = TimedWait(
      session, [&session] { return session.Secured || session.Socket.TlsFailed(); }, WaitDisplay::kCountdown);
  if (session.Socket.TlsFailed()) {
    Abort(session, "-- TLS failed: " + session.Socket.TlsReason() + ", aborting");
  } else if (timed_out || !session.Secured) {
    Abort(session, "-- TLS failed: no answer from the server, aborting");
  } else {
    form.LogLine("-- TLS established: " + session.Socket.TlsDescription());
  }
}

void OpenExtendedDialogue(TMailSession& session) {
  TBraxolin& form = session.Form;
  std::vector<std::string> greeting;
  ReadReplyLines(session, greeting);
  if (AbortRun) return;
  if (!PositiveReply(greeting)) {
    Abort(session, "-- Server refused the session, aborting");
    return;
  }
  Greet(session);
  if (!AbortRun && StartTlsRequired(form)) StartTls(session);
  if (!AbortRun && LoginRequired(form)) LogIn(session);
}

void ReadReplyLines(TMailSession& session, std::vector<std::string>& lines) {
  lines.clear();
  if (AbortRun) return;
  std::string text;
  for (;;) {
    ReadReplyLine(session, text);
    session.Form.LogLine("<- " + text);
    if (AbortRun) break;
    lines.push_back(text);
    if (session.Closed || (text.size() >= 4 && text[3] != '-')) break;
  }
}

bool ExceedsSizeLimit(TMailSession& session, std::uint16_t lead) {
  const std::uint64_t limit = session.Extensions.SizeLimit;
  if (limit == 0) return false;
  TBraxolin& form = session.Form;
  const TSendEntry& entry = form.Entry(lead);
  const std::int64_t estimate = EstimateMessageSize(form, entry);
  if (static_cast<std::uint64_t>(estimate) <= limit) return false;
  form.LogLine("-- " + FileNamePart(entry.FileName) + " would make a message of about " + std::to_string(estimate) +
               " bytes, over the server's limit of " + std::to_string(limit) + "; left queued");
  return true;
}
