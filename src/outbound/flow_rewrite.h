// Removing a mailed file's line from a flow file without ever losing the
// file's other lines: the flow file is written anew into its .NEW file,
// flushed to disk and renamed over the old one in one step, while the run
// holds the node's busy flag (taken by the outbound scan). The flow file
// keeps its name on disk, letter case included.
#pragma once

#include <string>

#include "config/configuration.h"
#include "platform/log.h"

enum class TFlowRewrite {
  kRewritten,   // the lines naming the file are gone (an empty file is deleted)
  kNotOpened,   // no flow file that can be read: nothing to change
  kLineKept,    // the flow file could not be rewritten safely; it is unchanged
};

// Drops every line of the flow file that names the file `file_name` (a
// path on disk, as the scan found it; lines read with the configuration's
// FLOWREMAP). A temporary file that cannot be created ends the run
// (BraxolinError); a failed write or rename leaves the flow file as it was
// and logs a line.
TFlowRewrite RemoveFlowFileLine(const TConfiguration& config, Log& log, const std::string& flow_file,
                                const std::string& file_name);
