// A real SMTP server for tests: tests/support/smtp_server.py (aiosmtpd, run
// with Debian's /usr/bin/python3) on 127.0.0.1 and an ephemeral port, in one
// of the modes below. It records every message whose data it received; the
// server stops when the fixture is destroyed (or by itself after five
// minutes). In every mode of aiosmtpd a recipient whose address begins with
// "refused" is answered "550 5.1.1 <address>: Recipient address rejected".
//
//   TestSmtpServer server(TestSmtpServer::Mode::kNormal);
//   config: "HOST " + server.HostText()          // "127.0.0.1:<port>"
//   ... run ...
//   std::vector<TestSmtpServer::Message> got = server.Messages();
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/python_server.h"
#include "support/temp_dir.h"

class TestSmtpServer {
 public:
  enum class Mode {
    kNormal,            // accepts every message: "250 OK queued as N"
    kRefuseData,        // answers the end of the data with 554, then stays silent
    kRefuseFirst,       // answers the end of the first message's data with "554 5.7.1 Virus found"
    kBareCodes,         // every single-line reply is its code alone: "220", "250", "354", "221"
    kMalformed,         // answers MAIL FROM with "Sender OK"
    kClosing,           // accepts one message, then answers MAIL FROM with "421 4.3.2 Service shutting down"
    kPipelining,        // announces PIPELINING to EHLO and records the command flights
    kTwoLineAccept,     // answers the end of the data with "250-Accepted" and "250 Queued as N"
    kContinuation,      // answers HELO with "250-", "250-", "250 " lines; accepts messages
    kCloseInData,       // answers commands with 250 (DATA: 354), closes after the first data line
    kSilent,            // accepts the connection and never answers
    kStallSecond,       // accepts one message, then never answers the next MAIL FROM
  };

  // One received message, in arrival order.
  struct Message {
    std::string helo;                     // the HELO argument
    std::string mail_from;                // the address inside MAIL FROM:<...>
    std::vector<std::string> recipients;  // the RCPT TO addresses, in order
    std::string content;                  // the data as sent, dot-stuffing undone, CR LF kept
  };

  explicit TestSmtpServer(Mode mode = Mode::kNormal);
  TestSmtpServer(const TestSmtpServer&) = delete;
  TestSmtpServer& operator=(const TestSmtpServer&) = delete;

  int port() const { return process_.port(); }
  // The HOST value that reaches the server.
  std::string HostText() const { return "127.0.0.1:" + std::to_string(port()); }

  // Every message recorded so far, from the `first` on (numbered from 1).
  std::vector<Message> Messages(int first = 1) const;
  // kPipelining: each chunk of commands as it arrived, CR LF shown as "|".
  std::vector<std::string> Flights() const;

 private:
  TempDir records_;
  PythonServerProcess process_;
};
