// A FidoNet system run by Debian's crashmail in a temporary directory: it
// writes packets with crashwrite and tosses packets into its netmail area of
// stored messages. Its own address (AKA) is the one netmail is imported for;
// netmail for 2:236/200 is routed into a packet of its own.
#pragma once

#include <string>
#include <vector>

#include "support/temp_dir.h"

struct CrashMessage {
  std::string from_name, from_address, to_name, to_address, subject, text;
};

class CrashmailNode {
 public:
  explicit CrashmailNode(const std::string& aka);

  // Writes one message with crashwrite; returns the packet's path (each
  // packet in a directory of its own, since crashwrite names by the clock).
  std::string WritePacket(const CrashMessage& message);
  // Tosses every packet in the directory; true when crashmail succeeded.
  bool Toss(const std::string& directory);
  // The stored messages of the netmail area, and the packets made for
  // routed netmail, in name order.
  std::vector<std::string> NetmailFiles() const;
  std::vector<std::string> RoutedPackets() const;

  std::string Log() const { return dir.Read("crashmail.log"); }

  TempDir dir;

 private:
  int packets_written_ = 0;
};

// Runs the program with the arguments, its output into `output_file`;
// returns its exit status (-1 when it could not run).
int RunProgram(const std::vector<std::string>& arguments, const std::string& output_file);
