// A test server written in Python, run as a child process with Debian's
// /usr/bin/python3. The script prints "PORT n" on standard output once it
// listens, records what it receives as numbered files ("001.envelope",
// "001.eml", ...) and exits by itself when its standard input closes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class PythonServerProcess {
 public:
  // Starts the script with the arguments; throws when no port is announced
  // within 30 seconds.
  PythonServerProcess(const std::string& script, const std::vector<std::string>& arguments);
  // Closes the server's standard input and waits for it (killing it after
  // five seconds).
  ~PythonServerProcess();
  PythonServerProcess(const PythonServerProcess&) = delete;
  PythonServerProcess& operator=(const PythonServerProcess&) = delete;

  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
};

// The name of a server's numbered record: 1 and ".eml" give "001.eml".
std::string NumberedRecordName(int number, const char* extension);
