#include "outbound/flow_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>

#include "platform/hex_text.h"

namespace {

std::string Reason() { return std::strerror(errno); }

// FNV-1a of the path, as eight hexadecimal digits.
std::string Check(const std::string& path) {
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : path) hash = (hash ^ c) * 16777619u;
  return UpperHex(hash, 8);
}

std::string Record(char kind, const std::string& path) { return std::string(1, kind) + " " + Check(path) + " " + path + "\n"; }

// The files whose lines leave the flow file: every whole record whose check
// holds, a later "K" taking back an earlier "D".
std::set<std::string> DroppedFiles(const std::string& journal_text) {
  std::map<std::string, bool> dropped;
  size_t at = 0;
  for (size_t end; (end = journal_text.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = journal_text.substr(at, end - at);
    if (line.size() < 12 || (line[0] != 'D' && line[0] != 'K') || line[1] != ' ' || line[10] != ' ') continue;
    const std::string path = line.substr(11);
    if (line.compare(2, 8, Check(path)) != 0) continue;
    dropped[path] = line[0] == 'D';
  }
  std::set<std::string> files;
  for (const auto& [path, drop] : dropped) {
    if (drop) files.insert(path);
  }
  return files;
}

// `path` as the system call takes it.
bool ReadWhole(const std::string& path, std::string& text) {
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.open()) return errno == ENOENT;
  for (;;) {
    std::string block;
    if (!ReadUpTo(fd.get(), block, 65536)) return false;
    text += block;
    if (block.size() < 65536) return true;
  }
}

// The flow file a journal belongs to: the last letter back to "O".
std::string FlowFileOfJournal(const std::string& journal_on_disk) {
  std::string flow = journal_on_disk;
  if (!flow.empty()) flow.back() = flow.back() == 'j' ? 'o' : 'O';
  return flow;
}

// The node's base path of a flow file or journal on disk (NNNNNNNN.EEE).
std::string BaseOf(const std::string& path_on_disk) {
  return path_on_disk.size() > 4 ? path_on_disk.substr(0, path_on_disk.size() - 4) : path_on_disk;
}

bool IsNodeFile(const std::string& name, const std::string& node_name, const std::string& extension_tail) {
  return name.size() == node_name.size() + 4 && EqualIgnoringCase(name.substr(0, node_name.size() + 1), node_name + ".") &&
         EqualIgnoringCase(name.substr(name.size() - extension_tail.size()), extension_tail);
}

}  // namespace

std::string FlowJournalPath(const std::string& flow_on_disk) {
  std::string journal = flow_on_disk;
  if (!journal.empty()) journal.back() = journal.back() >= 'a' && journal.back() <= 'z' ? 'j' : 'J';
  return journal;
}

TFlowJournals::Journal* TFlowJournals::Open(const std::string& run_directory, const std::string& flow_file,
                                            const TFlowRemap& remap, Log& log) {
  const std::string flow_on_disk = ResolvePath(run_directory, flow_file);
  auto found = journals_.find(flow_on_disk);
  if (found != journals_.end()) return found->second.fd.open() && !found->second.closed ? &found->second : nullptr;
  const std::string path = FlowJournalPath(flow_on_disk);
  Journal journal{run_directory, flow_on_disk, flow_file, remap, &log,
                  FileDescriptor(open(AnchoredPath(run_directory, path).c_str(),
                                      O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644))};
  // The journal's name reaches the disk before any file is deleted on its word.
  if (!journal.fd.open() || !SyncDirectory(AnchoredPath(run_directory, DirectoryPart(flow_on_disk)))) {
    log.Line("-- Could not create the journal " + path + ": " + Reason());
    return nullptr;
  }
  return &journals_.emplace(flow_on_disk, std::move(journal)).first->second;
}

bool TFlowJournals::Append(Journal& journal, char kind, const std::string& file_on_disk) {
  if (WriteAll(journal.fd.get(), Record(kind, file_on_disk)) && fdatasync(journal.fd.get()) == 0) return true;
  journal.log->Line("-- Could not write the journal " + FlowJournalPath(journal.flow_on_disk) + ": " + Reason());
  // A record cut short would spoil the next one: nothing more goes in.
  journal.closed = true;
  return false;
}

bool TFlowJournals::Drop(const std::string& run_directory, const std::string& flow_file,
                         const std::string& file_on_disk, const TFlowRemap& remap, Log& log) {
  if (!PlainFileExists(run_directory, flow_file)) return true;
  Journal* journal = Open(run_directory, flow_file, remap, log);
  return journal != nullptr && Append(*journal, 'D', file_on_disk);
}

bool TFlowJournals::Keep(const std::string& run_directory, const std::string& flow_file,
                         const std::string& file_on_disk, Log& log) {
  const auto found = journals_.find(ResolvePath(run_directory, flow_file));
  if (found == journals_.end()) return true;
  if (found->second.closed || !Append(found->second, 'K', file_on_disk)) {
    log.Line("--   the line of " + file_on_disk + " may still leave " + flow_file);
    return false;
  }
  return true;
}

bool TFlowJournals::Apply(Journal& journal) {
  journal.fd.Close();
  const std::string path = FlowJournalPath(journal.flow_on_disk);
  std::string text;
  if (!ReadWhole(AnchoredPath(journal.run_directory, path), text)) {
    journal.log->Line("-- Could not read the journal " + path + ": " + Reason());
    return false;
  }
  if (DropFlowFileLines(journal.run_directory, journal.flow_on_disk, DroppedFiles(text), journal.remap, *journal.log) ==
      TFlowRewrite::kFailed) {
    journal.log->Line("--   the journal " + path + " stays for the next run");
    return false;
  }
  if (!DeleteFile(journal.run_directory, path) && errno != ENOENT) {
    journal.log->Line("-- Could not delete " + path + ": " + Reason());
    return false;
  }
  // Applied again after a crash, it could take a line queued anew since.
  SyncDirectory(AnchoredPath(journal.run_directory, DirectoryPart(journal.flow_on_disk)));
  return true;
}

void TFlowJournals::ApplyFinished(const TSendList& list) {
  const auto finished = [&list](const Journal& journal) {
    for (int k = 1; k <= list.Count(); ++k) {
      const TSendEntry& entry = list.Entry(k);
      if (entry.Kind == TSendKind::kFlowFile && entry.SourceFile == journal.source_file &&
          (entry.Status == TSendStatus::kWaiting || entry.Status == TSendStatus::kInMessage)) {
        return false;
      }
    }
    return true;
  };
  for (auto it = journals_.begin(); it != journals_.end();) {
    Journal& journal = it->second;
    if (journal.stuck || !finished(journal)) {
      ++it;
    } else if (Apply(journal)) {
      it = journals_.erase(it);
    } else {
      journal.stuck = true;
      ++it;
    }
  }
}

void TFlowJournals::ApplyAll() {
  for (auto it = journals_.begin(); it != journals_.end();) {
    if (!it->second.stuck && Apply(it->second)) {
      it = journals_.erase(it);
    } else {
      it->second.stuck = true;
      ++it;
    }
  }
}

bool TFlowJournals::RecoverNode(const std::string& run_directory, const std::string& base_path,
                                const std::vector<FoundFile>& node_files, const TFlowRemap& remap, Log& log,
                                DirectoryListings* listings) {
  const std::string directory = ResolvePath(run_directory, DirectoryPart(base_path), listings);
  const std::string node_name = FileNamePart(base_path);
  bool changed = false;
  // The .NEW first: applying a journal writes a .NEW of its own.
  for (const FoundFile& file : node_files) {
    if (!IsNodeFile(file.name, node_name, "NEW")) continue;
    const std::string path = directory + file.name;
    log.Line("-- Removing an unfinished flowfile rewrite of " + base_path);
    if (!DeleteFile(run_directory, path) && errno != ENOENT) log.Line("-- Could not delete " + path + ": " + Reason());
    changed = true;
  }
  for (const FoundFile& file : node_files) {
    if (!IsNodeFile(file.name, node_name, "LJ")) continue;
    const std::string path = directory + file.name;
    log.Line("-- Applying the journal " + path + " of a run that ended early");
    Journal journal{run_directory, FlowFileOfJournal(path), "", remap, &log, FileDescriptor()};
    if (!Apply(journal)) {
      journal.stuck = true;
      journals_.emplace(journal.flow_on_disk, std::move(journal));
    }
    changed = true;
  }
  return changed;
}

bool TFlowJournals::Pending(const std::string& run_directory, const std::string& base_path,
                            DirectoryListings* listings) const {
  const std::string base_on_disk = ResolvePath(run_directory, base_path, listings);
  for (const auto& [flow_on_disk, journal] : journals_) {
    if (EqualIgnoringCase(BaseOf(flow_on_disk), base_on_disk)) return true;
  }
  return false;
}
