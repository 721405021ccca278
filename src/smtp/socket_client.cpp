#include "smtp/socket_client.h"

#include <arpa/inet.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <vector>

#include "smtp/session.h"
#include "smtp/session_wait.h"
#include "platform/files.h"
#include "platform/net_address.h"

namespace {

constexpr std::size_t kLocalHostLimit = 127;
constexpr std::uint32_t kNoAddress = 0xFFFFFFFF;

std::string DottedQuad(std::uint32_t address) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&address);
  return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
         std::to_string(bytes[3]);
}

// Looks the name part of HOST up and keeps every address found; returns the
// first as text, or 0.0.0.0 when none came. `failed` tells that the lookup
// timed out, failed or was stopped; "" when it could not be started.
std::string LookUpServerName(TMailSession& session, bool& failed) {
  // A name that is an address already needs no lookup.
  if (const std::optional<NetAddress> numeric = NumericAddress(HostPart(session.Link.HostText))) {
    session.Link.ServerAddresses = {*numeric};
    return numeric->Text();
  }
  session.Link.HostLookup = StartHostLookup(HostPart(session.Link.HostText), session.Environment.Resolver(),
                                        session.Stop.WakeDescriptor());
  if (!session.Link.HostLookup) return "";
  failed = !WaitForLookup(session, session.Link.HostLookup).Ready() || session.Stopped();
  // Read only when completed: a lookup still running owns its result.
  if (session.Link.HostLookup->done.load(std::memory_order_acquire)) {
    session.Link.ServerAddresses = session.Link.HostLookup->addresses;
  }
  if (session.Link.ServerAddresses.empty()) return DottedQuad(0);
  return session.Link.ServerAddresses[0].Text();
}

// An IPv6 address written without brackets (it has no room for a port).
bool BareIpv6(const std::string& host_text) {
  const std::optional<NetAddress> address = NumericAddress(host_text);
  return address && address->Family() == AF_INET6;
}

// Where the "]" of a HOST that begins "[" stands; npos for any other HOST.
std::size_t BracketEnd(const std::string& host_text) {
  if (host_text.empty() || host_text[0] != '[') return std::string::npos;
  return host_text.find(']');
}

// The host's short name and, when a lookup finds it within NETTIMEOUT, its
// canonical name: the better of the two.
std::string FindOwnName(TMailSession& session) {
  char name[512] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  const std::string short_name = name;
  const LookupHandle lookup = StartCanonicalNameLookup(short_name, session.Environment.CanonicalNames(),
                                                             session.Stop.WakeDescriptor());
  if (!lookup) return short_name;
  if (!WaitForLookup(session, lookup).Ready()) return short_name;
  return BetterLocalHostName(short_name, lookup->canonical_name);
}

enum class ConnectResult { kConnected, kTryNext, kFailed };

// Connects to one address. A refused connect, an unreachable network or
// NETTIMEOUT passing gives up on it at once: the next address is tried, or,
// for the last, the session ends with a line that says why.
ConnectResult TryAddress(TMailSession& session, const NetAddress& address, bool more) {
  int error = session.Link.Socket.BeginConnect(address);
  bool timed_out = false;
  if (error == 0) {
    const WaitOutcome connect = WaitForConnect(session);
    if (connect.Ready()) return ConnectResult::kConnected;
    timed_out = connect.end == WaitEnd::kTimedOut;
    error = connect.error;
  }
  if (session.Stopped()) return ConnectResult::kFailed;
  if (more) return ConnectResult::kTryNext;
  session.LogLine(timed_out && error == 0 ? std::string("-- No answer from the server, aborting")
                                          : "-- Could not connect to the server: " + std::string(std::strerror(error)) +
                                                ", aborting");
  return ConnectResult::kFailed;
}

}  // namespace

std::string HostPart(const std::string& host_text) {
  const std::size_t bracket_end = BracketEnd(host_text);
  if (bracket_end != std::string::npos) return host_text.substr(1, bracket_end - 1);
  if (BareIpv6(host_text)) return host_text;
  return host_text.substr(0, host_text.find(':'));
}

int PortPart(const std::string& host_text) {
  const std::size_t bracket_end = BracketEnd(host_text);
  std::size_t colon = host_text.find(':');
  if (bracket_end != std::string::npos) {
    colon = bracket_end + 1;
    if (colon == host_text.size()) return 0;
    if (host_text[colon] != ':') return -1;
  } else if (BareIpv6(host_text)) {
    return 0;
  }
  if (colon == std::string::npos) return 0;
  const std::string digits = host_text.substr(colon + 1);
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
  const int port = std::stoi(digits);
  return port >= 1 && port <= 65535 ? port : -1;
}

// "localhost" and its kin name every machine, so they tell a server nothing.
bool LoopbackName(const std::string& name) {
  const std::string upper = UpperCase(name);
  for (const char* loopback : {"LOCALHOST", "IP6-LOCALHOST", "IP6-LOOPBACK", "LOCALHOST6"}) {
    const std::string text = loopback;
    if (upper == text || upper.rfind(text + ".", 0) == 0) return true;
  }
  return false;
}

std::string BetterLocalHostName(const std::string& short_name, const std::string& canonical) {
  const bool qualified = canonical.find('.') != std::string::npos && canonical.back() != '.';
  if (qualified && !LoopbackName(canonical)) return canonical;
  if (LoopbackName(short_name) && !canonical.empty() && !LoopbackName(canonical)) return canonical;
  return short_name;
}

std::string SocketLayerDescription() {
  utsname system{};
  if (uname(&system) != 0) return "TCP/IP sockets";
  return std::string(system.sysname) + " " + system.release + " TCP/IP sockets";
}

std::string SocketLayerStatus() { return "Non-blocking IPv4 and IPv6, TLS by OpenSSL, name lookups on a helper thread"; }

bool FindLocalHost(TMailSession& session) {
  const std::string& configured = session.Config.HeloName;
  session.Dialogue.LocalHost = configured.empty() ? FindOwnName(session) : configured;
  session.Dialogue.LocalHost = session.Dialogue.LocalHost.substr(0, kLocalHostLimit);
  if (session.Dialogue.LocalHost.empty()) {
    session.LogLine("-- No local host");
  } else {
    session.LogLine("-- Local host " + session.Dialogue.LocalHost);
  }
  return !session.Stopped();
}

bool ResolveServer(TMailSession& session) {
  const TConfiguration& config = session.Config;
  session.Link.HostText = config.SmtpHost;
  session.Link.ServerAddressText = session.Link.HostText;
  session.Link.ServerAddress = inet_addr(session.Link.HostText.c_str());
  bool failed = false;
  if (config.SmtpHost.empty()) {
    // Nothing to look up: the line says what is missing, and the run ends
    // as for a name that gives no address.
    session.LogLine("** No HOST given: the SMTP server's name or address is needed");
    session.Link.ServerAddressText = DottedQuad(0);
  } else if (session.Link.ServerAddress == kNoAddress) {
    session.LogLine("-> Resolving " + config.SmtpHost);
    const std::string found = LookUpServerName(session, failed);
    if (found.empty()) return !failed && !session.Stopped();
    session.Link.ServerAddressText = found;
    if (session.Link.ServerAddresses.empty() || session.Link.ServerAddresses[0].IsIpv4()) {
      session.Link.ServerAddress = inet_addr(found.c_str());
      if (session.Link.ServerAddress == kNoAddress) failed = true;
    }
  } else {
    session.Link.ServerAddresses = {NetAddress(session.Link.ServerAddress)};
  }
  session.LogLine("<- Server IP-address: " + session.Link.ServerAddressText);
  if (session.Link.ServerAddressText == "0.0.0.0") {
    session.LogLine("-- Could not resolve hostname, aborting");
    failed = true;
  }
  return !failed && !session.Stopped();
}

// A port written in HOST is the one to use; without one, the port of the
// "smtp" service, or 25.
bool FindServicePort(TMailSession& session) {
  if (session.Config.SmtpTls == SmtpTlsMode::kImplicitTls) {
    // TLS from the first byte has a port of its own.
    session.Link.ServiceName = "submissions";
    session.Link.DefaultPort = 465;
  }
  const int written = PortPart(session.Link.HostText);
  if (written < 0) {
    session.LogLine("** Invalid port in HOST " + session.Link.HostText);
    return false;
  }
  if (written > 0) {
    session.Link.Port = static_cast<std::uint16_t>(written);
  } else {
    session.Link.ServiceLookup = StartServiceLookup(session.Link.ServiceName, "tcp", session.Stop.WakeDescriptor());
    if (!session.Link.ServiceLookup) {
      session.Link.Port = session.Link.DefaultPort;
    } else {
      const WaitOutcome lookup = WaitForLookup(session, session.Link.ServiceLookup);
      if (lookup.end == WaitEnd::kError || lookup.end == WaitEnd::kTimedOut) {
        session.Link.Port = session.Link.DefaultPort;
      } else if (!session.Stopped() && lookup.Ready()) {
        session.Link.Port = session.Link.ServiceLookup->port;
      }
      session.Link.ServiceLookup.reset();
    }
  }
  session.LogLine("<- Opening serviceport " + std::to_string(session.Link.Port));
  return !session.Stopped();
}

bool CreateSocket(TMailSession& session) {
  const int family = session.Link.ServerAddresses.empty() ? AF_INET : session.Link.ServerAddresses[0].Family();
  const int descriptor = session.Link.Socket.Open(family);
  session.LogLine("<- Socket " + std::to_string(descriptor));
  return !session.Stopped();
}

bool ConnectServer(TMailSession& session) {
  if (session.Stopped()) return false;
  session.LogLine("-- Connecting");
  if (!session.Link.Socket.IsOpen()) return false;
  std::vector<NetAddress> targets = session.Link.ServerAddresses;
  if (targets.empty()) targets.emplace_back(session.Link.ServerAddress);
  session.Timers.Start(kWaitSlot);
  for (std::size_t next = 0; next < targets.size() && !session.Stopped(); ++next) {
    if (next > 0) {
      // The address before did not take the connection: the next one, on a
      // fresh socket.
      session.LogLine("<- Server IP-address: " + targets[next].Text());
      session.Link.Socket.Open(targets[next].Family());
      session.Timers.Start(kWaitSlot);
    }
    switch (TryAddress(session, targets[next].WithPort(session.Link.Port), next + 1 < targets.size())) {
      case ConnectResult::kConnected:
        return true;
      case ConnectResult::kFailed:
        return false;
      case ConnectResult::kTryNext:
        break;
    }
  }
  return false;
}
