// A directory that receives finished mails as files, one RFC 5322 message
// each (CR LF line ends): a Maildir (its tmp/, new/ and cur/ exist), where a
// mail is written into tmp/ and then moved into new/ as a mail reader
// expects, or any other directory, where mails are named 0001.eml,
// 0002.eml, ... (numbers already taken are passed over). A mail appears
// under its final name only once it is complete, and no existing file is
// ever replaced.
#pragma once

#include <string>

class MailDirectory {
 public:
  // Uses `directory`, creating it when it does not exist. Throws
  // BraxolinError when it cannot be used.
  explicit MailDirectory(std::string directory);

  // Where the mails appear: the directory, or its new/.
  std::string DeliveryDirectory() const;

  // A fresh name for writing the next mail (in tmp/, or hidden).
  std::string NextTemporaryPath();
  // Moves the written mail into place; its final path, or empty when it
  // could not be moved (the temporary file is then removed).
  std::string Deliver(const std::string& temporary_path);

 private:
  std::string directory_;
  bool maildir_ = false;
  int sequence_ = 0;
};
