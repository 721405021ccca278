// TMailSession: everything one SMTP connection needs, from the dial-up link
// to the socket. StartSending creates one per run and runs RunMailSession.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dialup/dialup.h"
#include "mail/delivery_state.h"
#include "mail/server_extensions.h"
#include "platform/connection.h"
#include "platform/name_lookup.h"

class TBraxolin;

struct TMailSession {
  explicit TMailSession(TBraxolin& form) : Form(form) {}

  TBraxolin& Form;

  std::string LocalHost;
  std::uint16_t DefaultPort = 25;
  bool HostLookupDone = false;
  bool ServiceLookupDone = false;
  bool Connected = false;
  bool DataArrived = false;
  bool Closed = false;
  bool NotifyError = false;
  std::uint32_t ServerAddress = 0xFFFFFFFF;  // IPv4, network byte order; all bits: none
  std::uint16_t Port = 0;
  std::uint16_t LastSecond = 0;
  std::int32_t LastError = 0;

  std::string HostText;
  std::string ServerAddressText;
  std::string ServiceName = "smtp";

  // Every address the server's name gave (IPv4 and IPv6, in the resolver's
  // order); ConnectServer takes the first that answers.
  std::vector<NetAddress> ServerAddresses;

  // The connection to the server and the lookups under way.
  Connection Socket;
  // The TLS handshake on Socket completed and the certificate passed.
  bool Secured = false;
  // What the server announced in its last answer to EHLO.
  TServerExtensions Extensions;
  // Files left queued in this run because their mail exceeds the server's
  // SIZE limit; their entries stay waiting but are not offered again.
  std::vector<std::string> HeldBackFiles;
  LookupHandle HostLookup;
  LookupHandle ServiceLookup;

  // Lines waiting to be sent (see SendLine).
  std::string WriteBuffer;
  // Between DATA and the closing ".": lines that begin with "." are sent
  // with a second "." so that the server keeps them as they are.
  bool InMessageData = false;

  // The delivery that runs over this session.
  TDeliveryState Delivery;

  // The dial-up side of the session.
  TDialState Dial;
};

// The session that StartSending is running, or nullptr.
extern TMailSession* CurrentSession;

// Runs one whole session: dial, connect, deliver, tear down, hang up.
void RunMailSession(TMailSession& session);
