#include "smtp/smtp_opening.h"

#include "delivery/message_size.h"
#include "delivery/segment_plan.h"
#include "smtp/server_extensions.h"
#include "smtp/session.h"
#include "smtp/session_wait.h"
#include "smtp/smtp_login.h"
#include "smtp/reply_reader.h"
#include "smtp/smtp_wire.h"
#include "smtp/socket_client.h"
#include "smtp/token_login.h"
#include "platform/files.h"

namespace {

// EHLO needs a domain; without a local host name the loopback name stands in.
std::string EhloLine(const TMailSession& session) {
  return "EHLO " + (session.Dialogue.LocalHost.empty() ? std::string("localhost") : session.Dialogue.LocalHost);
}

enum class Answer { kAccepted, kRefused, kNone };

// Sends EHLO and keeps what the server announces.
Answer SendEhlo(TMailSession& session) {
  SmtpReply reply;
  SendLine(session, EhloLine(session));
  if (!ReadReply(session, &reply)) return Answer::kNone;
  session.Dialogue.Extensions = ParseEhloReply(reply);
  return reply.Positive() ? Answer::kAccepted : Answer::kRefused;
}

bool StartTlsRequired(const TConfiguration& config) { return config.SmtpTls == SmtpTlsMode::kStartTls; }
bool LoginRequired(const TConfiguration& config) { return !config.SmtpUser.empty(); }

bool Greet(TMailSession& session) {
  const Answer answer = SendEhlo(session);
  if (answer == Answer::kAccepted) return true;
  if (answer == Answer::kNone) return false;
  if (StartTlsRequired(session.Config) || LoginRequired(session.Config)) {
    return EndSession(session, "-- Server refused EHLO, aborting");
  }
  // Only implicit TLS or SMTPEHLO was asked for: the old greeting will do.
  SmtpReply reply;
  SendLine(session, session.Dialogue.LocalHost.empty() ? std::string("HELO") : "HELO " + session.Dialogue.LocalHost);
  return ReadReply(session, &reply);
}

bool StartTls(TMailSession& session) {
  if (!session.Dialogue.Extensions.StartTls) return EndSession(session, "-- Server does not offer STARTTLS, aborting");
  SmtpReply reply;
  SendLine(session, "STARTTLS");
  if (!ReadReply(session, &reply)) return false;
  if (!reply.Is(220)) return EndSession(session, "-- Server refused STARTTLS, aborting");
  if (!SecureConnection(session)) return false;
  // What the server announced before encryption no longer counts.
  const Answer answer = SendEhlo(session);
  if (answer == Answer::kNone) return false;
  if (answer == Answer::kRefused) return EndSession(session, "-- Server refused EHLO, aborting");
  return true;
}

// One answer to an AUTH LOGIN challenge; false when no challenge came.
bool AnswerChallenge(TMailSession& session, const std::string& answer, const std::string& echo) {
  SmtpReply reply;
  if (!ReadReply(session, &reply) || !reply.Is(334)) return false;
  SendSecretLine(session, answer, echo);
  return true;
}

bool LogIn(TMailSession& session) {
  const TConfiguration& config = session.Config;
  if (!session.Link.Socket.Secure()) {
    // The password never crosses the network unencrypted.
    return EndSession(session, "** SMTPUSER needs SMTPTLS STARTTLS or TLS: the password is never sent unencrypted");
  }
  const TAuthMechanism mechanism = ChooseAuthMechanism(session.Dialogue.Extensions, config.SmtpAuth);
  if (mechanism == TAuthMechanism::kNone && config.SmtpAuth != SmtpAuthMode::kAutomatic) {
    return EndSession(session, "-- Server does not offer AUTH " + AuthModeName(config.SmtpAuth) + ", aborting");
  }
  if (mechanism == TAuthMechanism::kNone) {
    return EndSession(session, "-- Server offers neither AUTH PLAIN nor AUTH LOGIN, aborting");
  }
  // Read before connecting (see RunSmtpSession).
  std::string& password = session.Dialogue.LoginSecret;
  if (mechanism == TAuthMechanism::kXOAuth2 || mechanism == TAuthMechanism::kOAuthBearer) {
    const bool accepted = LogInWithToken(session, mechanism, password);
    ForgetSecret(password);
    if (accepted) session.LogLine("-- Logged in as " + config.SmtpUser);
    return accepted;
  }
  bool challenged = true;
  if (mechanism == TAuthMechanism::kPlain) {
    std::string command = AuthPlainCommand(config.SmtpUser, password);
    SendSecretLine(session, command, AuthPlainEcho());
    ForgetSecret(command);
  } else {
    SendLine(session, "AUTH LOGIN");
    const std::string user = AuthLoginAnswer(config.SmtpUser);
    std::string answer = AuthLoginAnswer(password);
    challenged = AnswerChallenge(session, user, user) && AnswerChallenge(session, answer, kSecretEcho);
    ForgetSecret(answer);
  }
  ForgetSecret(password);
  if (!challenged) return EndSession(session, "-- Login refused, aborting");

  SmtpReply reply;
  if (!ReadReply(session, &reply)) return false;
  if (!reply.Is(235)) return EndSession(session, "-- Login refused, aborting");
  session.LogLine("-- Logged in as " + config.SmtpUser);
  return true;
}

}  // namespace

bool ExtendedDialogueWanted(const TConfiguration& config) {
  return config.SmtpTls != SmtpTlsMode::kNone || !config.SmtpUser.empty() || config.SmtpEhlo;
}

bool SecureConnection(TMailSession& session) {
  if (session.Stopped() || !FlushWrites(session)) return false;
  if (!session.Link.Socket.StartTls(HostPart(session.Link.HostText), session.Config.SmtpCaFile)) {
    return EndSession(session, "-- TLS failed: " + session.Link.Socket.TlsReason() + ", aborting");
  }
  const WaitOutcome handshake = WaitForHandshake(session);
  if (session.Link.Socket.TlsFailed()) {
    return EndSession(session, "-- TLS failed: " + session.Link.Socket.TlsReason() + ", aborting");
  }
  if (!handshake.Ready()) {
    return EndSession(session, "-- TLS failed: no answer from the server, aborting");
  }
  session.LogLine("-- TLS established: " + session.Link.Socket.TlsDescription());
  return true;
}

bool OpenExtendedDialogue(TMailSession& session) {
  SmtpReply greeting;
  if (!ReadReply(session, &greeting)) return false;
  if (!greeting.Positive()) return EndSession(session, "-- Server refused the session, aborting");
  if (!Greet(session)) return false;
  if (StartTlsRequired(session.Config) && !StartTls(session)) return false;
  if (LoginRequired(session.Config) && !LogIn(session)) return false;
  return true;
}

bool ExceedsSizeLimit(TMailSession& session, std::uint16_t lead) {
  const std::uint64_t limit = MailSizeLimit(session.Config, session.Dialogue.Extensions.SizeLimit);
  if (limit == 0) return false;
  const TSendEntry& entry = session.Delivery.List.Entry(lead);
  const std::int64_t estimate = EstimateMessageSize(session.Config, entry);
  if (static_cast<std::uint64_t>(estimate) <= limit) return false;
  session.LogLine("-- " + FileNamePart(entry.FileName) + " would make a message of about " + std::to_string(estimate) +
                  " bytes, over the " + (limit == session.Dialogue.Extensions.SizeLimit ? "server's limit" : "MAXMAILSIZE") + " of " +
                  std::to_string(limit) + "; left queued");
  return true;
}
