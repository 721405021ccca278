// A Postfix mail system of the test's own, from Debian's postfix package:
// its configuration, queue and log in a temporary directory, no listening
// socket at all (mail comes in only through its sendmail command), and
// every mail relayed over SMTP to one host and port on 127.0.0.1. The
// master daemon runs in the foreground as the fixture's child ("postfix -c
// DIR start-fg") and is stopped, within bounded waits, when the fixture is
// destroyed. Needs root (as does every Postfix start).
//
//   PostfixInstance postfix(server.port());
//   environment for the program: postfix.SendmailEnvironment()
//   SENDMAIL /usr/sbin/sendmail
#pragma once

#include <sys/types.h>

#include <string>

#include "support/temp_dir.h"

class PostfixInstance {
 public:
  explicit PostfixInstance(int relay_port);
  ~PostfixInstance();
  PostfixInstance(const PostfixInstance&) = delete;
  PostfixInstance& operator=(const PostfixInstance&) = delete;

  // "MAIL_CONFIG=DIR": makes Postfix's sendmail use this instance.
  std::string SendmailEnvironment() const { return "MAIL_CONFIG=" + dir_.path() + "etc"; }
  // What Postfix logged.
  std::string Log() const { return dir_.Read("maillog"); }

 private:
  TempDir dir_;
  pid_t master_ = -1;
};
