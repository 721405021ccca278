// Taking lines out of a flow file without ever losing its other lines: the
// flow file is written anew into its .NEW file, flushed to disk and renamed
// over the old one in one step, while the run holds the node's busy flag.
// The flow file keeps its name on disk, letter case included.
#pragma once

#include <set>
#include <string>

#include "platform/log.h"

// How a flow-file line is read: the FLOWREMAP prefix and its replacement.
struct TFlowRemap {
  std::string from;
  std::string to;
};

enum class TFlowRewrite {
  kRewritten,  // the lines naming the files are gone (an empty file is deleted)
  kUnchanged,  // no flow file, or no line names any of the files
  kFailed,     // the flow file could not be read or rewritten (logged); it is unchanged
};

// The flow file's temporary file: its path with the last three characters
// replaced by "NEW" (in the letter case of its extension).
std::string FlowTemporaryPath(const std::string& flow_on_disk);

// Drops every line of the flow file (a path on disk) that names one of the
// files (paths on disk, as the outbound scan found them); relative paths are
// anchored on `run_directory`. A line names a
// file when it leads to it on disk, or, once the file is gone (deleted after
// mailing), when it names it ignoring letter case. A failure is logged with
// its reason and leaves the flow file as it was.
TFlowRewrite DropFlowFileLines(const std::string& run_directory, const std::string& flow_on_disk, const std::set<std::string>& files_on_disk,
                               const TFlowRemap& remap, Log& log);

// Whether a line of the flow file (as DropFlowFileLines reads lines) names
// the file; false when the flow file is gone or cannot be read.
bool FlowFileNames(const std::string& run_directory, const std::string& flow_on_disk, const std::string& file_on_disk,
                   const TFlowRemap& remap);
