#include "mail/bookkeeping.h"

#include "outbound/flow_rewrite.h"
#include "outbound/stored_message.h"
#include "platform/files.h"
#include "platform/log_text.h"

namespace {

// What the entries of one e-mail decide about its file.
struct TFinishState {
  bool DeleteNow = false;
  std::string FileToDelete;
  // A flow-file line naming the file had to stay, so the file must stay too.
  bool KeepFile = false;
};

bool OnlyBlanks(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

void RemoveFromFlowFile(TMailContext& session, const TSendEntry& entry, TFinishState& state) {
  session.LogLine("-- Removing file from flowfile " + entry.SourceFile);
  const TFlowRewrite result =
      RemoveFlowFileLine(session.Config, session.RunLog, session.FlagWait(), entry.SourceFile, entry.FileName);
  if (result == TFlowRewrite::kLineKept) state.KeepFile = true;
}

void WriteHeaderBack(TMailContext& session, const TStoredMessage& file, const TMsgHeader& header,
                     const std::string& path) {
  if (!file.WriteHeader(header)) session.LogLine("-- Could not write the header of " + path);
}

void RemoveFromSubject(TMailContext& session, const TSendEntry& entry) {
  session.LogLine("-- Removing file from MSG-subject " + entry.SourceFile);
  TStoredMessage file;
  TMsgHeader header;
  if (!file.Open(entry.SourceFile) || !file.ReadHeader(&header)) return;
  std::string subject = header.Subject();
  const size_t at = UpperCase(subject).find(UpperCase(entry.FileName));
  if (at != std::string::npos) subject.erase(at, entry.FileName.size());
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
  if (!file.Open(message) || !file.ReadHeader(&header)) return;
  header.SetAttribute(header.Attribute() | kAttributeSent);
  WriteHeaderBack(session, file, header, message);
}

void FinishEntry(TMailContext& session, TSendEntry& entry, TFinishState& state) {
  switch (entry.Kind) {
    case skFlowFile:
      RemoveFromFlowFile(session, entry, state);
      break;
    case skAttach:
      RemoveFromSubject(session, entry);
      break;
    case skMsgText:
      if (!entry.DeleteAfter) SetSentFlag(session, entry.FileName);
      break;
    case skMsgPacket:
      DeleteFile(entry.FileName);  // the temporary packet
      entry.FileName = entry.SourceFile;
      if (!entry.DeleteAfter) SetSentFlag(session, entry.FileName);
      break;
    default:
      break;
  }
  state.FileToDelete = entry.FileName;
  if (entry.DeleteAfter) state.DeleteNow = true;
  entry.Status = ssDone;
}

// The e-mail went out without its whole file or message: its entries leave
// this run, and the outbound keeps them for the next one.
void LeaveWaiting(TMailContext& session) {
  std::string file_name;
  for (int k = 1; k <= session.List.Count(); ++k) {
    TSendEntry& entry = session.List.Entry(k);
    if (entry.Status != ssInMessage) continue;
    if (file_name.empty()) file_name = entry.Kind == skMsgPacket && !entry.SourceFile.empty() ? entry.SourceFile : entry.FileName;
    entry.Status = ssDone;
  }
  session.LogLine("-- " + file_name + " was not sent whole, left waiting");
}

// Whether an entry of the file stays queued: refused by the server, or not
// yet mailed. Such a file must stay on disk for it.
bool StillQueued(const TSendList& list, const std::string& file_name) {
  for (int k = 1; k <= list.Count(); ++k) {
    const TSendEntry& entry = list.Entry(k);
    if ((entry.Status == ssLeftQueued || entry.Status == ssWaiting) && entry.FileName == file_name) return true;
  }
  return false;
}

}  // namespace

void FinishMessage(TMailContext& session) {
  if (!session.Delivery.ContentComplete) {
    LeaveWaiting(session);
    return;
  }
  TFinishState state;
  bool queued_for_others = false;
  for (int k = 1; k <= session.List.Count(); ++k) {
    TSendEntry& entry = session.List.Entry(k);
    if (entry.Status != ssInMessage) continue;
    queued_for_others = queued_for_others || StillQueued(session.List, entry.FileName);
    FinishEntry(session, entry, state);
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
  session.LogLine("-- Deleting: " + state.FileToDelete);
  DeleteFile(state.FileToDelete);
}
