#include "delivery/bookkeeping.h"

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "config/words.h"
#include "delivery/temporary_packets.h"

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

void RemoveFromFlowFile(const TBookkeeping& books, const TSendEntry& entry, TFinishState& state) {
  books.RunLog.Line("-- Removing file from flowfile " + entry.SourceFile);
  const TFlowRemap remap{books.Config.FlowRemapFrom, books.Config.FlowRemapTo};
  const std::string& run_directory = books.Config.RunDirectory;
  if (!state.Journals.Drop(run_directory, entry.SourceFile, ResolvePath(run_directory, entry.FileName), remap,
                           books.RunLog)) {
    state.KeepFile = true;
  }
}

void WriteHeaderBack(Log& log, const TStoredMessage& file, const TMsgHeader& header, const std::string& path) {
  if (!file.WriteHeader(header)) log.Line("-- Could not write the header of " + path);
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

void RemoveFromSubject(const TBookkeeping& books, const TSendEntry& entry, TFinishState& state) {
  books.RunLog.Line("-- Removing file from MSG-subject " + entry.SourceFile);
  TStoredMessage file;
  TMsgHeader header;
  if (!file.Open(books.Config.RunDirectory, entry.SourceFile) || !file.ReadHeader(&header)) return;
  state.OldHeaders.emplace_back(entry.SourceFile, header);
  std::string subject = SubjectWithout(books.Config.RunDirectory, header.Subject(), entry.FileName);
  if (OnlyBlanks(subject)) {
    header.SetAttribute(header.Attribute() & ~kAttributeFileAttached);
    const LocalDateTime now = books.Environment.Now();
    subject = "BRAXOLIN - Files sent " + DateText(now) + " " + TimeText(now);
  }
  header.SetSubject(subject);
  WriteHeaderBack(books.RunLog, file, header, entry.SourceFile);
}

void SetSentFlag(const TBookkeeping& books, const std::string& message) {
  books.RunLog.Line("-- Setting sent flag on " + FileNamePart(message));
  TStoredMessage file;
  TMsgHeader header;
  if (!file.Open(books.Config.RunDirectory, message) || !file.ReadHeader(&header)) return;
  header.SetAttribute(header.Attribute() | kAttributeSent);
  WriteHeaderBack(books.RunLog, file, header, message);
}

void FinishEntry(const TBookkeeping& books, TSendEntry& entry, TFinishState& state) {
  switch (entry.Kind) {
    case TSendKind::kFlowFile:
      RemoveFromFlowFile(books, entry, state);
      break;
    case TSendKind::kAttach:
      RemoveFromSubject(books, entry, state);
      break;
    case TSendKind::kMsgText:
      if (!entry.DeleteAfter) SetSentFlag(books, entry.FileName);
      break;
    case TSendKind::kMsgPacket:
      books.TemporaryPackets.Remove(entry.FileName);
      entry.FileName = entry.SourceFile;
      if (!entry.DeleteAfter) SetSentFlag(books, entry.FileName);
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
void LeaveWaiting(TSendList& list, Log& log, const std::string& why) {
  log.Line("-- " + list.SetMessageStatus(TSendStatus::kDone) + why);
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
bool StillTheMailedFile(const std::string& run_directory, const TDelivery& delivery, const std::string& path) {
  const std::optional<FileIdentity> now = IdentityAt(run_directory, path);
  return !now || now == delivery.MailedFile;
}

bool StillTheMailedFile(const std::string& run_directory, const TDelivery& delivery) {
  const int lead = delivery.LeadEntry;
  if (lead < 1 || lead > delivery.List.Count()) return true;
  return StillTheMailedFile(run_directory, delivery, MailedFileOf(delivery.Lead()));
}

// The file could not be deleted: the e-mail's entries stay queued, as they
// were before it was mailed, so that the file is not left on disk unlisted.
void TakeBackFinishing(const TBookkeeping& books, TSendList& list, TFinishState& state) {
  const std::string& run_directory = books.Config.RunDirectory;
  for (int k = 1; k <= list.Count(); ++k) {
    TSendEntry& entry = list.Entry(k);
    if (entry.Status != TSendStatus::kInMessage) continue;
    if (entry.Kind == TSendKind::kFlowFile) {
      state.Journals.Keep(run_directory, entry.SourceFile, ResolvePath(run_directory, entry.FileName), books.RunLog);
    }
  }
  for (const auto& [path, header] : state.OldHeaders) {
    TStoredMessage file;
    if (!file.Open(run_directory, path) || !file.WriteHeader(header)) {
      books.RunLog.Line("-- Could not write the header of " + path);
    }
  }
  books.RunLog.Line("-- " + list.SetMessageStatus(TSendStatus::kLeftQueued) + " stays queued");
}

void FinishEntries(const TBookkeeping& books, TDelivery& delivery, TFlowJournals& journals) {
  TSendList& list = delivery.List;
  const std::string& run_directory = books.Config.RunDirectory;
  if (!delivery.ContentComplete) {
    LeaveWaiting(list, books.RunLog, " was not sent whole, left waiting");
    return;
  }
  if (!StillTheMailedFile(run_directory, delivery)) {
    LeaveWaiting(list, books.RunLog, " changed while it was mailed, left waiting");
    return;
  }
  TFinishState state(journals);
  bool queued_for_others = false;
  std::vector<int> finished;
  for (int k = 1; k <= list.Count(); ++k) {
    TSendEntry& entry = list.Entry(k);
    if (entry.Status != TSendStatus::kInMessage) continue;
    queued_for_others = queued_for_others || StillQueued(list, entry.FileName);
    FinishEntry(books, entry, state);
    finished.push_back(k);
  }
  if (!state.DeleteNow) return;
  if (queued_for_others) {
    books.RunLog.Line("-- Not deleting " + state.FileToDelete + ", still queued for another address");
    return;
  }
  if (state.KeepFile) {
    books.RunLog.Line("-- Not deleting " + state.FileToDelete + ", a flowfile still lists it");
    return;
  }
  // Looked at once more: the clean-up above took a moment.
  if (!StillTheMailedFile(run_directory, delivery, state.FileToDelete)) {
    books.RunLog.Line("-- Not deleting " + state.FileToDelete + ", it changed while it was mailed");
    return;
  }
  books.RunLog.Line("-- Deleting: " + state.FileToDelete);
  if (DeleteFile(run_directory, state.FileToDelete)) return;
  const std::string reason = std::strerror(errno);
  if (!PlainFileExists(run_directory, state.FileToDelete)) return;
  books.RunLog.Line("-- Could not delete " + state.FileToDelete + ": " + reason);
  for (int k : finished) list.Entry(k).Status = TSendStatus::kInMessage;
  TakeBackFinishing(books, list, state);
}

}  // namespace

void FinishMessage(const TBookkeeping& books, TDelivery& delivery) {
  if (books.Flags != nullptr) {
    FinishEntries(books, delivery, books.Flags->Journals());
    books.Flags->ReleaseFinished(delivery.List);
    return;
  }
  // Without a run nothing holds the journals: they are applied at once.
  TFlowJournals journals;
  FinishEntries(books, delivery, journals);
  journals.ApplyAll();
}
