#include "mail/socket_client.h"

#include <arpa/inet.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>

#include "app/braxolin.h"
#include "app/stopwatch.h"
#include "mail/session.h"
#include "mail/session_wait.h"

namespace {

constexpr std::size_t kLocalHostLimit = 127;
constexpr std::uint32_t kNoAddress = 0xFFFFFFFF;

std::string DottedQuad(std::uint32_t address) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&address);
  return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
         std::to_string(bytes[3]);
}

// Looks the name part of HOST up; returns the first address as text, or
// 0.0.0.0 when none came. May set AbortRun; returns "" when the lookup could
// not be started.
std::string LookUpServerName(TMailSession& session) {
  session.HostLookup = StartHostLookup(HostPart(session.HostText));
  if (!session.HostLookup) return "";
  const bool timed_out =
      TimedWait(session, [&session] { return session.HostLookupDone; }, WaitDisplay::kPlain);
  if (timed_out || session.NotifyError) AbortRun = true;
  ProcessSessionEvents(session);
  std::uint32_t first = 0;
  // Read only when completed: a lookup still running owns its result.
  if (session.HostLookupDone && !session.HostLookup->addresses.empty()) first = session.HostLookup->addresses[0];
  return DottedQuad(first);
}

}  // namespace

std::string HostPart(const std::string& host_text) { return host_text.substr(0, host_text.find(':')); }

int PortPart(const std::string& host_text) {
  const std::size_t colon = host_text.find(':');
  if (colon == std::string::npos) return 0;
  const std::string digits = host_text.substr(colon + 1);
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
  const int port = std::stoi(digits);
  return port >= 1 && port <= 65535 ? port : -1;
}

std::string SocketLayerDescription() {
  utsname system{};
  if (uname(&system) != 0) return "TCP/IP sockets";
  return std::string(system.sysname) + " " + system.release + " TCP/IP sockets";
}

std::string SocketLayerStatus() { return "Non-blocking IPv4, name lookups on a helper thread"; }

void FindLocalHost(TMailSession& session) {
  char name[512] = {};
  if (gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
  session.LocalHost = std::string(name).substr(0, kLocalHostLimit);
  if (session.LocalHost.empty()) {
    session.Form.LogLine("-- No local host");
  } else {
    session.Form.LogLine("-- Local host " + session.LocalHost);
  }
}

void ResolveServer(TMailSession& session) {
  TBraxolin& form = session.Form;
  session.HostText = form.SmtpHost.str();
  session.ServerAddressText = session.HostText;
  session.ServerAddress = inet_addr(session.HostText.c_str());
  if (session.ServerAddress == kNoAddress) {
    form.LogLine("-> Resolving " + form.SmtpHost);
    const std::string found = LookUpServerName(session);
    if (found.empty()) return;
    session.ServerAddressText = found;
    session.ServerAddress = inet_addr(found.c_str());
    if (session.ServerAddress == kNoAddress) AbortRun = true;
  }
  form.LogLine("<- Server IP-address: " + session.ServerAddressText);
  if (session.ServerAddressText == "0.0.0.0") {
    form.LogLine("-- Could not resolve hostname, aborting");
    AbortRun = true;
  }
}

// A port written in HOST is the one to use; without one, the port of the
// "smtp" service, or 25.
void FindServicePort(TMailSession& session) {
  TBraxolin& form = session.Form;
  const int written = PortPart(session.HostText);
  if (written < 0) {
    form.LogLine("** Invalid port in HOST " + session.HostText);
    AbortRun = true;
    return;
  }
  if (written > 0) {
    session.Port = static_cast<std::uint16_t>(written);
  } else {
    session.ServiceLookup = StartServiceLookup(session.ServiceName, "tcp");
    if (!session.ServiceLookup) {
      session.Port = session.DefaultPort;
    } else {
      const bool timed_out =
          TimedWait(session, [&session] { return session.ServiceLookupDone; }, WaitDisplay::kPlain);
      const bool completed = session.ServiceLookupDone;
      if (session.NotifyError || timed_out) {
        session.Port = session.DefaultPort;
      } else if (!AbortRun && completed) {
        session.Port = session.ServiceLookup->port;
      }
      session.ServiceLookup.reset();
    }
  }
  form.LogLine("<- Opening serviceport " + std::to_string(session.Port));
}

void CreateSocket(TMailSession& session) {
  const int descriptor = session.Socket.Open();
  session.Form.LogLine("<- Socket " + std::to_string(descriptor));
}

void ConnectServer(TMailSession& session) {
  if (AbortRun) return;
  session.Form.LogLine("-- Connecting");
  if (!session.Socket.IsOpen()) {
    AbortRun = true;
    return;
  }
  TimerStart(1);
  if (session.Socket.BeginConnect(session.ServerAddress, session.Port) != 0) AbortRun = true;
  // An error notification does not end this wait: a refused connection
  // shows only as the time running out.
  const bool timed_out =
      TimedWait(session, [&session] { return session.Connected; }, WaitDisplay::kCountdown, true);
  if (timed_out) AbortRun = true;
}
