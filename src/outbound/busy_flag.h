// The busy flags (base name + ".BSY") of the nodes a run collects from. The
// outbound scan takes a node's flag before it reads the node's files, and the
// run holds it until the node's last entry is finished or left queued, as a
// mailer holds it for a session: a tosser or mailer that honours the flag
// neither appends to the node's packets nor rewrites its flow files
// meanwhile. A flag is created exclusively and holds the PID of the program
// that made it.
//
// Another program's flag is stale when the process it names no longer
// exists on this machine, or, with BUSYMAXAGE, when it is older than that; a
// stale flag is removed and the node served. A flag without a readable PID
// is only ever stale by its age.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "outbound/flow_journal.h"
#include "outbound/send_list.h"
#include "platform/files.h"
#include "platform/log.h"

enum class TFlagTaking {
  kHeld,     // the run holds the node's flag (made now, or already)
  kBusy,     // another program holds it
  kNotMade,  // no flag could be made (logged): the node is left alone
};

class TBusyFlags {
 public:
  TBusyFlags() = default;
  ~TBusyFlags() { ReleaseAll(); }
  TBusyFlags(const TBusyFlags&) = delete;
  TBusyFlags& operator=(const TBusyFlags&) = delete;

  // Takes the flag of the node whose base path (without extension, relative
  // paths anchored on `run_directory`) is given, for redirect row `row`. `node_files` lists the node's files (base path +
  // ".*"): our flag follows their letter case, so that a program that looks
  // for a lower-case flag finds it. Stale flags are removed (logged).
  // Directories are listed through `listings`, forgotten after each change.
  TFlagTaking Take(const std::string& run_directory, const std::string& base_path, int row, const std::vector<FoundFile>& node_files,
                   std::int32_t max_age_minutes, Log& log, DirectoryListings* listings = nullptr);

  // Applies the journal of every flow file whose entries are all done, and
  // releases the flag of every node whose outbound entries (packets and
  // flow-file lines of its rows) are all done, or that has none.
  void ReleaseFinished(const TSendList& list);
  // Applies every journal and releases every flag; each only while it is
  // still the one we made. A node whose journal could not be applied keeps
  // its flag, so that no other program reads its flow files before the next
  // run has applied it.
  void ReleaseAll();

  // The journals of the flow-file lines that accepted mails took out.
  TFlowJournals& Journals() { return journals_; }

  // The paths of the flags held now.
  std::vector<std::string> HeldFlags() const;

 private:
  struct Held {
    std::string run_directory;
    std::string base_path;
    std::string flag_path;
    FileIdentity identity;
    std::vector<int> rows;
    Log* log = nullptr;  // the run's, for a flag that cannot be deleted
  };
  static void Release(const Held& flag);

  std::vector<Held> held_;
  TFlowJournals journals_;
};
