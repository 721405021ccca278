// Finding running pppd processes: by pid file and by command line in /proc.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// Whether the process runs a program named "pppd" (its comm name, which is
// the file name also when pppd is a script).
bool IsPppdProcess(const std::string& proc_dir, pid_t pid);

// The pid in the first line of a pid file, when that process is a pppd.
std::optional<pid_t> PppdFromPidFile(const std::string& path, const std::string& proc_dir);

// The running pppds whose command line holds "call PEER".
std::vector<pid_t> PppdsOfPeer(const std::string& proc_dir, const std::string& peer);

// The `linkname` a peer file sets, or nothing (also when it cannot be read).
std::optional<std::string> PeerLinkName(const std::string& peer_file);
