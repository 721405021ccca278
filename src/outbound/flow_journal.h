// The clean-up of flow files after accepted mails, at a cost per mail that
// does not grow with the flow file: each accepted file is recorded in a
// small append-only journal beside its flow file (one append and one data
// sync), and the journal is applied once, when the flow file's entries are
// done: the flow file is rewritten without the recorded files' lines
// (DropFlowFileLines) and the journal goes. Until then the flow file on disk
// is the valid old one, and the node's busy flag stays held.
//
// A run that died leaves its journal (and maybe a .NEW file of a rewrite it
// did not finish); the next run that holds the node's flag applies it before
// it reads the node's flow files, so that nothing the server accepted is
// mailed again and nothing else leaves the flow file.
//
// A journal's name is its flow file's with the last letter replaced by "J"
// (00EC0064.FLO: 00EC0064.FLJ). Its records are lines "D <check> <path>"
// (the lines naming the file leave the flow file) and "K <check> <path>"
// (they stay after all: the file could not be deleted); <check> guards
// against a record that a crash cut short.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "outbound/flow_rewrite.h"
#include "outbound/send_list.h"
#include "platform/file_io.h"
#include "platform/files.h"
#include "platform/log.h"

// The journal of a flow file (a path on disk).
std::string FlowJournalPath(const std::string& flow_on_disk);

class TFlowJournals {
 public:
  TFlowJournals() = default;
  TFlowJournals(const TFlowJournals&) = delete;
  TFlowJournals& operator=(const TFlowJournals&) = delete;

  // Records that the lines naming the file (a path on disk) leave the flow
  // file `flow_file` (an entry's SourceFile). Relative paths are anchored on
  // `run_directory`, here and below. True when that is on disk, or
  // there is no such flow file; false (logged with the reason) when the line
  // stays queued.
  bool Drop(const std::string& run_directory, const std::string& flow_file, const std::string& file_on_disk,
            const TFlowRemap& remap, Log& log);
  // Takes a Drop back: the file's lines stay in the flow file.
  bool Keep(const std::string& run_directory, const std::string& flow_file, const std::string& file_on_disk, Log& log);

  // Applies the journal of every flow file of which no entry of the list is
  // still waiting or in a message.
  void ApplyFinished(const TSendList& list);
  // Applies every journal.
  void ApplyAll();
  // Forgets every journal at the end of a run: one that stays on disk is
  // the next run's to apply, whatever process makes it.
  void Forget() { journals_.clear(); }

  // Applies what a run that ended early left for the node (base path; its
  // files as listed): its journals, and removes its .NEW file. True when it
  // changed something; a journal that cannot be applied stays pending.
  bool RecoverNode(const std::string& run_directory, const std::string& base_path,
                   const std::vector<FoundFile>& node_files, const TFlowRemap& remap, Log& log,
                   DirectoryListings* listings = nullptr);

  // Whether a journal of the node (base path) is still to be applied: its
  // busy flag must stay.
  bool Pending(const std::string& run_directory, const std::string& base_path,
               DirectoryListings* listings = nullptr) const;

 private:
  struct Journal {
    std::string run_directory;
    std::string flow_on_disk;  // relative ones anchored on run_directory
    std::string source_file;  // as entries name the flow file
    TFlowRemap remap;
    Log* log = nullptr;
    FileDescriptor fd;
    bool closed = false;  // a record failed: nothing more is written to it
    bool stuck = false;   // could not be applied: it stays for the next run
  };
  Journal* Open(const std::string& run_directory, const std::string& flow_file, const TFlowRemap& remap, Log& log);
  static bool Append(Journal& journal, char kind, const std::string& file_on_disk);
  static bool Apply(Journal& journal);

  std::map<std::string, Journal> journals_;  // by flow file on disk
};
