// A real IMAP server for tests: Dovecot (package dovecot-imapd) started from
// a configuration of its own in a temporary directory, listening on
// 127.0.0.1 and a free port; never the machine's own Dovecot service. It has
// one user, whose mailbox is a Maildir that the test fills. The server stops
// when the fixture is destroyed.
//
//   TestImapServer imap;
//   imap.AddMail("1.eml", bytes);       // into the Maildir's new/
//   fetch from 127.0.0.1:imap.port() as kImapUser / kImapPassword
#pragma once

#include <sys/types.h>

#include <string>

#include "support/temp_dir.h"

inline constexpr const char* kImapUser = "point";
inline constexpr const char* kImapPassword = "secret";

class TestImapServer {
 public:
  // Throws when Dovecot does not listen within 30 seconds.
  TestImapServer();
  // Stops Dovecot: SIGTERM, then after ten seconds SIGKILL to all of its
  // processes.
  ~TestImapServer();
  TestImapServer(const TestImapServer&) = delete;
  TestImapServer& operator=(const TestImapServer&) = delete;

  int port() const { return port_; }
  // Puts a mail into the mailbox (line ends as given), as the mailbox's owner.
  void AddMail(const std::string& name, const std::string& bytes) const;
  // Dovecot's own log.
  std::string Log() const;

 private:
  bool Start();
  void WriteConfiguration() const;
  void Stop();

  TempDir dir_;
  uid_t mail_uid_;
  gid_t mail_gid_;
  pid_t pid_ = -1;
  int port_ = 0;
};
