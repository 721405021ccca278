// What the benchmarks that run programs share: running one and measuring
// it, Postfix's smtp-sink as the server on loopback, and medians.
#pragma once

#include <string>
#include <vector>

constexpr const char* kSinkProgram = "/usr/sbin/smtp-sink";
// munpack (package mpack), the peer of the receiving benchmarks.
constexpr const char* kMunpackProgram = "/usr/bin/munpack";

struct ProcessRun {
  double wall_seconds = 0;
  double cpu_seconds = 0;
  double peak_mib = 0;
  int exit_status = -1;
};

// Runs the program with stdin from the file (/dev/null unless given) and
// stdout and stderr into the file, and measures it.
ProcessRun RunProcess(const std::vector<std::string>& argv, const std::string& stdout_path = "/dev/null",
                      const std::string& stdin_path = "/dev/null");

// The same with stdin a pipe that this process fills from the file, as a
// mail server hands a mail over. A program that stops reading early raises
// SIGPIPE here: a caller that expects it ignores the signal.
ProcessRun RunProcessThroughPipe(const std::vector<std::string>& argv, const std::string& input_path,
                                 const std::string& stdout_path = "/dev/null");

// smtp-sink on 127.0.0.1 (it discards what it receives), stopped when the
// object goes.
class SmtpSink {
 public:
  SmtpSink();
  ~SmtpSink();
  SmtpSink(const SmtpSink&) = delete;
  SmtpSink& operator=(const SmtpSink&) = delete;
  int port() const { return port_; }

 private:
  int port_;
  int pid_ = -1;
};

// A scratch directory under /tmp for the receiving benchmarks: the mail,
// Braxolin's configuration (mail from node100@example.net goes into its
// inbound, "in/") and munpack's directory; removed when the object goes.
class ReceiveScratch {
 public:
  // "/tmp/NAME-XXXXXX"; made() tells whether it could be made.
  explicit ReceiveScratch(const std::string& name);
  ~ReceiveScratch();
  ReceiveScratch(const ReceiveScratch&) = delete;
  ReceiveScratch& operator=(const ReceiveScratch&) = delete;

  bool made() const { return !root_.empty(); }
  std::string mail() const { return root_ + "mail.eml"; }
  std::string config() const { return root_ + "braxolin.ini"; }
  std::string inbound() const { return root_ + "in/"; }
  std::string unpacked() const { return root_ + "munpack/"; }
  // Makes the inbound and munpack's directory anew, empty; the inbound
  // keeps Braxolin's staging, as one that mail keeps coming into does.
  void Empty() const;

 private:
  std::string root_;
};

// A program built beside the benchmark's (which lives in build/bench/).
std::string ProgramBeside(const std::string& name);

// Another build of Braxolin to measure in the same run, as a peer (for one,
// the program before a change): the path in BRAXOLIN_BENCH_PEER, or empty.
std::string PeerBraxolin();

double Median(std::vector<double> values);
