// A scratch node for the receiving tests: an inbound, a refused-mail
// directory, one redirected sender, the log lines collected, and mails made
// to measure.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "receive/receive.h"
#include "support/temp_dir.h"

// One attachment of a made mail: the raw value of its filename parameter
// (quoted as written) and its bytes, sent in base64.
struct MailFile {
  std::string filename_parameter;
  std::string bytes;
};

// Base64 in lines of 76 characters, as mailers write it.
std::string Base64Lines(const std::string& bytes);

// A multipart mail from `sender` with a text part and the files; `closed`
// false leaves out the closing delimiter; `extra_header` goes into the mail's
// header as it is.
std::string MakeMail(const std::string& sender, const std::vector<MailFile>& files, bool closed = true,
                     const std::string& extra_header = "");

class ReceiveFixture {
 public:
  ReceiveFixture();

  // Runs the receiver on the mail, read from a file or through a pipe.
  int Receive(const std::string& mail);
  int ReceiveThroughPipe(const std::string& mail);

  // Every entry of a directory below the scratch one (hidden ones included):
  // name -> bytes.
  std::map<std::string, std::string> Entries(const std::string& directory) const;
  std::map<std::string, std::string> Inbound() const { return Entries("in"); }
  std::map<std::string, std::string> Refused() const { return Entries("refused"); }

  bool Logged(const std::string& part) const;
  std::string Log() const;

  TempDir dir;
  TReceiveSettings settings;
  std::vector<std::string> lines;
  TReceiveLog log;
};

inline const std::string kSender = "node100@example.net";
