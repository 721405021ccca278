// The outbound scan: for every redirect row, the packets and the files named
// in flow files that the node's outbound holds, unless the node is busy. The
// node's busy flag is taken before its files are read and stays with the run
// (TBusyFlags) until the node's entries are done.
#include <cerrno>
#include <vector>

#include "outbound/busy_flag.h"
#include "outbound/flow_file.h"
#include "outbound/node_name.h"
#include "outbound/scans.h"
#include "platform/files.h"

namespace {

// Listed names are judged as 8.3 names NNNNNNNN.EEE: the kind by the 11th
// and 12th characters, the extension by the 10th to 12th, whatever follows.
std::string ListedKind(const std::string& name) { return name.size() > 10 ? UpperCase(name.substr(10, 2)) : ""; }
std::string ListedExtension(const std::string& name) { return name.size() > 9 ? name.substr(9, 3) : ""; }

bool HasWildcard(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

struct RowScan {
  const TConfiguration& config;
  TSendList& list;
  Log& log;
  DirectoryListings& listings;
  int row = 0;
  std::string base_path;
  std::uint16_t entries = 0;
};

void AddPacket(RowScan& scan, const FoundFile& packet) {
  TSendEntry entry;
  entry.Kind = TSendKind::kPacket;
  // The path on disk, so that every entry naming this file names it alike.
  entry.FileName = ResolvePath(scan.config.RunDirectory, scan.base_path + "." + ListedExtension(packet.name), &scan.listings);
  entry.RedirectIndex = static_cast<std::uint16_t>(scan.row);
  entry.DeleteAfter = true;
  switch (scan.list.Add(entry, packet.size, /*test_duplicate=*/false)) {
    case AddResult::kAdded:
      scan.log.Line("--   " + entry.FileName + " " + std::to_string(packet.size) + "b");
      ++scan.entries;
      break;
    case AddResult::kTooLarge:
      scan.log.Line(TooLargeLine(entry.FileName, packet.size));
      break;
    case AddResult::kListFull:
      break;
  }
}

// One non-empty line of a flow file.
void AddFlowLine(RowScan& scan, const std::string& flow_path, const std::string& line) {
  const TFlowLine parsed = ParseFlowLine(line, scan.config.FlowRemapFrom, scan.config.FlowRemapTo);
  if (!scan.config.FlowRemapFrom.empty()) {
    scan.log.Line("-- Remapping " + scan.config.FlowRemapFrom + " -> " + scan.config.FlowRemapTo);
  }
  // The name is taken as written (exact first, then ignoring letter case):
  // a line with wildcards names a file of exactly that name, which normally
  // does not exist.
  const std::optional<std::int64_t> size = FindFileSize(scan.config.RunDirectory, parsed.name, &scan.listings);
  if (!size) {
    scan.log.Line("-- Could not find " + parsed.name);
    if (HasWildcard(parsed.name)) scan.log.Line("--   Wildcards in flow files are not expanded");
    return;
  }
  TSendEntry entry;
  entry.Kind = TSendKind::kFlowFile;
  entry.FileName = FlowLineFile(scan.config.RunDirectory, parsed, &scan.listings);
  entry.SourceFile = UpperCase(flow_path);
  entry.RedirectIndex = static_cast<std::uint16_t>(scan.row);
  entry.DeleteAfter = parsed.delete_after;
  switch (scan.list.Add(entry, *size, /*test_duplicate=*/true)) {
    case AddResult::kAdded:
      scan.log.Line("--   " + entry.FileName + " " + std::to_string(*size) + "b " +
                  (parsed.delete_after ? " (Delete after)" : ""));
      ++scan.entries;
      break;
    case AddResult::kTooLarge:
      scan.log.Line(TooLargeLine(entry.FileName, *size));
      break;
    case AddResult::kListFull:
      break;
  }
}

void ReadFlowFileEntries(RowScan& scan, const FoundFile& flow_file) {
  const std::string flow_path = scan.base_path + "." + ListedExtension(flow_file.name);
  std::vector<std::string> lines;
  if (!ReadFlowFile(scan.config.RunDirectory, flow_path, &lines, nullptr, &scan.listings)) {
    scan.log.Line("-- Could not open " + flow_path);
    return;
  }
  // Lines past a full list are left as they are, unread, for a later run.
  for (const std::string& line : lines) {
    if (scan.list.Full()) return;
    if (!line.empty()) AddFlowLine(scan, flow_path, line);
  }
}

void ScanRow(const TConfiguration& config, TSendList& list, Log& log, TBusyFlags& flags, DirectoryListings& listings,
             int row) {
  const TRedirectEntry& redirect = config.Redirect(row);
  log.Line("-- Redirect " + redirect.Address + " -> " + redirect.EMail + " (" + redirect.Name + ")");
  RowScan scan{config, list, log, listings, row, NodeToFileName(config, redirect.Address)};

  std::vector<FoundFile> files;
  const SearchStatus found = FindFiles(config.RunDirectory, scan.base_path + ".*", &files, &listings);
  if (found == SearchStatus::kNoDirectory) {
    const std::string problem = SearchProblem(errno);
    scan.log.Line("-- Outbound not available for " + redirect.Address + " (" + scan.base_path + ".*)" + problem);
    return;
  }
  // A node without files has nothing to protect.
  if (found == SearchStatus::kNoMatch) return;
  switch (flags.Take(config.RunDirectory, scan.base_path, row, files, config.BusyMaxAge, log, &listings)) {
    case TFlagTaking::kHeld:
      break;
    case TFlagTaking::kBusy:
      scan.log.Line("--   Busy file found skipping (" + scan.base_path + ".BSY)");
      return;
    case TFlagTaking::kNotMade:
      return;
  }
  // Listed again under the flag: what the node holds now, once what a run
  // that ended early left of its clean-up is done.
  FindFiles(config.RunDirectory, scan.base_path + ".*", &files, &listings);
  const TFlowRemap remap{config.FlowRemapFrom, config.FlowRemapTo};
  if (flags.Journals().RecoverNode(config.RunDirectory, scan.base_path, files, remap, log, &listings)) {
    // The clean-up changed the directory.
    listings.Forget();
    FindFiles(config.RunDirectory, scan.base_path + ".*", &files, &listings);
  }
  if (flags.Journals().Pending(config.RunDirectory, scan.base_path, &listings)) {
    scan.log.Line("--   Its flowfiles wait until their journal is applied");
    return;
  }
  for (const FoundFile& file : files) {
    const std::string kind = ListedKind(file.name);
    if (kind == "UT") {
      AddPacket(scan, file);
    } else if (kind == "LO") {
      ReadFlowFileEntries(scan, file);
    }
  }
  if (scan.entries > 0) scan.log.Line("--   " + std::to_string(scan.entries) + " file(s) for address");
}

}  // namespace

void ScanOutbound(const TConfiguration& config, TSendList& list, Log& log, TBusyFlags& flags,
                  DirectoryListings& listings) {
  if (config.OutboundDir.empty()) return;
  log.Line("-- Scanning outbound....");
  for (int row = 1; row <= config.RedirectCount(); ++row) ScanRow(config, list, log, flags, listings, row);
}
