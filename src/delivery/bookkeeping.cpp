#include "delivery/bookkeeping.h"

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "config/words.h"

#include "outbound/flow_journal.h"
#include "outbound/stored_message.h"
#include "platform/files.h"
#include "platform/log_text.h"

namespace {

// What the entries of one e-mail decide about its file, and what taking
// their clean-up back needs when the file cannot be deleted.
struct TFinishState {
  explicit TFinishState(TFlowJournals& journals) : Journals(journals) {}
  TFlowJournals& Journals;
  bool DeleteNow = false;
  std::string FileToDelete;
  // A flow-file line naming the file had to stay, so the file must stay too.
  bool KeepFile = false;
  // The stored messages whose subject lost the file's name, as they were.
  std::vector<std::pair<std::string, TMsgHeader>> OldHeaders;
};

bool OnlyBlanks(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

void RemoveFromFlowFile(TMailContext& session, const TSendEntry& entry, TFinishState& state) {
  session.LogLine("-- Removing file from flowfile " + entry.SourceFile);
  const TFlowRemap remap{session.Config.FlowRemapFrom, session.Config.FlowRemapTo};
  const std::string& run_directory = session.Config.RunDirectory;
  if (!state.Journals.Drop(run_directory, entry.SourceFile, ResolvePath(run_directory, entry.FileName), remap,
                           session.RunLog)) {
    state.KeepFile = true;
  }
}

void WriteHeaderBack(TMailContext& session, const TStoredMessage& file, const TMsgHeader& header,
                     const std::string& path) {
  if (!file.WriteHeader(header)) session.LogLine("-- Could not write the header of " + path);
}

// The subject without the word that names the file (as written, ignoring
// letter case, or leading to the same file on disk); the blanks around it
// stay.
std::string SubjectWithout(const std::string& run_directory, const std::string& subject, const std::string& file_name) {
  const std::string file_on_disk = ResolvePath(run_directory, file_name);
  for (int n = 1;; ++n) {
    const std::string word = GetWord(subject, n);
    if (word.empty()) return subject;
    if (EqualIgnoringCase(word, file_name) || ResolvePath(run_directory, word) == file_on_disk) return DeleteWord(subject, n);
  }
}

void RemoveFromSubject(TMailContext& session, const TSendEntry& entry, TFinishState& state) {
  session.LogLine("-- Removing file from MSG-subject " + entry.SourceFile);
  TStoredMessage file;
  TMsgHeader header;
  if (!file.Open(session.Config.RunDirectory, entry.SourceFile) || !file.ReadHeader(&header)) return;
  state.OldHeaders.emplace_back(entry.SourceFile, header);
  std::string subject = SubjectWithout(session.Config.RunDirectory, header.Subject(), entry.FileName);
  if (OnlyBlanks(subject)) {
    header.SetAttribute(header.Attribute() & ~kAttributeFileAttached);
    const LocalDateTime now = session.Environment.Now();
    subject = "BRAXOLIN - Files sent " + DateText(now) + " " + TimeText(now);
  }
  header.SetSubject(subject);
  WriteHeaderBack(session, file, header, entry.SourceFile);
}

void SetSentFlag(TMailContext& session, const std::string& message) {
  session.LogLine("-- Setting sent flag on " + FileNamePart(message));
  TStoredMessage file;
  TMsgHeader header;
  if (!file.Open(session.Config.RunDirectory, message) || !file.ReadHeader(&header)) return;
  header.SetAttribute(header.Attribute() | kAttributeSent);
  WriteHeaderBack(session, file, header, message);
}

void FinishEntry(TMailContext& session, TSendEntry& entry, TFinishState& state) {
  switch (entry.Kind) {
    case TSendKind::kFlowFile:
      RemoveFromFlowFile(session, entry, state);
      break;
    case TSendKind::kAttach:
      RemoveFromSubject(session, entry, state);
      break;
    case TSendKind::kMsgText:
      if (!entry.DeleteAfter) SetSentFlag(session, entry.FileName);
      break;
    case TSendKind::kMsgPacket:
      session.TemporaryPackets.Remove(entry.FileName);
      entry.FileName = entry.SourceFile;
      if (!entry.DeleteAfter) SetSentFlag(session, entry.FileName);
      break;
    default:
      break;
  }
  state.FileToDelete = entry.FileName;
  if (entry.DeleteAfter) state.DeleteNow = true;
  entry.Status = TSendStatus::kDone;
}

// The e-mail did not carry the file as it is now (not whole, or it changed
// since it was read): its entries leave this run, and the outbound keeps
// them for the next one.
void LeaveWaiting(TMailContext& session, const std::string& why) {
  session.LogLine("-- " + session.Delivery.List.SetMessageStatus(TSendStatus::kDone) + why);
}

// Whether an entry of the file stays queued: refused by the server, or not
// yet mailed. Such a file must stay on disk for it.
bool StillQueued(const TSendList& list, const std::string& file_name) {
  for (int k = 1; k <= list.Count(); ++k) {
    const TSendEntry& entry = list.Entry(k);
    if ((entry.Status == TSendStatus::kLeftQueued || entry.Status == TSendStatus::kWaiting) && entry.FileName == file_name) return true;
  }
  return false;
}

// Whether the file at the path is still the one that was read for the
// e-mail (same device, inode, size and modification time), or is gone.
// Another program that wrote to it or put another file in its place
// meanwhile would lose what it wrote if the file were deleted now.
bool StillTheMailedFile(TMailContext& session, const std::string& path) {
  const std::optional<FileIdentity> now = IdentityAt(session.Config.RunDirectory, path);
  return !now || now == session.Delivery.MailedFile;
}

bool StillTheMailedFile(TMailContext& session) {
  const int lead = session.Delivery.LeadEntry;
  if (lead < 1 || lead > session.Delivery.List.Count()) return true;
  return StillTheMailedFile(session, MailedFileOf(session.Delivery.List.Entry(lead)));
}

// The file could not be deleted: the e-mail's entries stay queued, as they
// were before it was mailed, so that the file is not left on disk unlisted.
void TakeBackFinishing(TMailContext& session, TFinishState& state) {
  const std::string& run_directory = session.Config.RunDirectory;
  for (int k = 1; k <= session.Delivery.List.Count(); ++k) {
    TSendEntry& entry = session.Delivery.List.Entry(k);
    if (entry.Status != TSendStatus::kInMessage) continue;
    if (entry.Kind == TSendKind::kFlowFile) {
      state.Journals.Keep(run_directory, entry.SourceFile, ResolvePath(run_directory, entry.FileName), session.RunLog);
    }
  }
  for (const auto& [path, header] : state.OldHeaders) {
    TStoredMessage file;
    if (!file.Open(run_directory, path) || !file.WriteHeader(header)) session.LogLine("-- Could not write the header of " + path);
  }
  session.LogLine("-- " + session.Delivery.List.SetMessageStatus(TSendStatus::kLeftQueued) + " stays queued");
}

void FinishEntries(TMailContext& session, TFlowJournals& journals) {
  if (!session.Delivery.ContentComplete) {
    LeaveWaiting(session, " was not sent whole, left waiting");
    return;
  }
  if (!StillTheMailedFile(session)) {
    LeaveWaiting(session, " changed while it was mailed, left waiting");
    return;
  }
  TFinishState state(journals);
  bool queued_for_others = false;
  std::vector<int> finished;
  for (int k = 1; k <= session.Delivery.List.Count(); ++k) {
    TSendEntry& entry = session.Delivery.List.Entry(k);
    if (entry.Status != TSendStatus::kInMessage) continue;
    queued_for_others = queued_for_others || StillQueued(session.Delivery.List, entry.FileName);
    FinishEntry(session, entry, state);
    finished.push_back(k);
  }
  if (!state.DeleteNow) return;
  if (queued_for_others) {
    session.LogLine("-- Not deleting " + state.FileToDelete + ", still queued for another address");
    return;
  }
  if (state.KeepFile) {
    session.LogLine("-- Not deleting " + state.FileToDelete + ", a flowfile still lists it");
    return;
  }
  // Looked at once more: the clean-up above took a moment.
  if (!StillTheMailedFile(session, state.FileToDelete)) {
    session.LogLine("-- Not deleting " + state.FileToDelete + ", it changed while it was mailed");
    return;
  }
  session.LogLine("-- Deleting: " + state.FileToDelete);
  if (DeleteFile(session.Config.RunDirectory, state.FileToDelete)) return;
  const std::string reason = std::strerror(errno);
  if (!PlainFileExists(session.Config.RunDirectory, state.FileToDelete)) return;
  session.LogLine("-- Could not delete " + state.FileToDelete + ": " + reason);
  for (int k : finished) session.Delivery.List.Entry(k).Status = TSendStatus::kInMessage;
  TakeBackFinishing(session, state);
}

}  // namespace

void FinishMessage(TMailContext& session) {
  if (session.Flags != nullptr) {
    FinishEntries(session, session.Flags->Journals());
    session.Flags->ReleaseFinished(session.Delivery.List);
    return;
  }
  // Without a run nothing holds the journals: they are applied at once.
  TFlowJournals journals;
  FinishEntries(session, journals);
  journals.ApplyAll();
}
