#include "mail/bookkeeping.h"

#include "app/braxolin.h"
#include "app/log_text.h"
#include "mail/flow_rewrite.h"
#include "mail/session.h"
#include "outbound/stored_message.h"
#include "platform/files.h"

namespace {

// What the entries of one e-mail decide about its file.
struct TFinishState {
  bool DeleteNow = false;
  std::string FileToDelete;
  // A flow-file line naming the file had to stay, so the file must stay too.
  bool KeepFile = false;
};

bool OnlyBlanks(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

void RemoveFromFlowFile(TBraxolin& form, const TSendEntry& entry, TFinishState& state) {
  form.LogLine("-- Removing file from flowfile " + entry.SourceFile);
  if (RemoveFlowFileLine(form, entry.SourceFile, entry.FileName) == TFlowRewrite::kLineKept) state.KeepFile = true;
}

void WriteHeaderBack(TBraxolin& form, const TStoredMessage& file, const TMsgHeader& header,
                     const std::string& path) {
  if (!file.WriteHeader(header)) form.LogLine("-- Could not write the header of " + path);
}

void RemoveFromSubject(TBraxolin& form, const TSendEntry& entry) {
  form.LogLine("-- Removing file from MSG-subject " + entry.SourceFile);
  TStoredMessage file;
  TMsgHeader header;
  if (!file.Open(entry.SourceFile) || !file.ReadHeader(&header)) return;
  std::string subject = header.Subject();
  const size_t at = UpperCase(subject).find(UpperCase(entry.FileName));
  if (at != std::string::npos) subject.erase(at, entry.FileName.size());
  if (OnlyBlanks(subject)) {
    header.SetAttribute(header.Attribute() & ~kAttributeFileAttached);
    subject = "BRAXOLIN - Files sent " + DateText() + " " + TimeText();
  }
  header.SetSubject(subject);
  WriteHeaderBack(form, file, header, entry.SourceFile);
}

void SetSentFlag(TBraxolin& form, const std::string& message) {
  form.LogLine("-- Setting sent flag on " + FileNamePart(message));
  TStoredMessage file;
  TMsgHeader header;
  if (!file.Open(message) || !file.ReadHeader(&header)) return;
  header.SetAttribute(header.Attribute() | kAttributeSent);
  WriteHeaderBack(form, file, header, message);
}

void FinishEntry(TBraxolin& form, TSendEntry& entry, TFinishState& state) {
  switch (entry.Kind) {
    case skFlowFile:
      RemoveFromFlowFile(form, entry, state);
      break;
    case skAttach:
      RemoveFromSubject(form, entry);
      break;
    case skMsgText:
      if (!entry.DeleteAfter) SetSentFlag(form, entry.FileName);
      break;
    case skMsgPacket:
      DeleteFile(entry.FileName);  // the temporary packet
      entry.FileName = entry.SourceFile.str();
      if (!entry.DeleteAfter) SetSentFlag(form, entry.FileName);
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
void LeaveWaiting(TBraxolin& form) {
  std::string file_name;
  for (int k = 1; k <= form.SendCount; ++k) {
    TSendEntry& entry = form.Entry(k);
    if (entry.Status != ssInMessage) continue;
    if (file_name.empty()) file_name = entry.Kind == skMsgPacket && !entry.SourceFile.empty() ? entry.SourceFile.str() : entry.FileName.str();
    entry.Status = ssDone;
  }
  form.LogLine("-- " + file_name + " was not sent whole, left waiting");
}

}  // namespace

void FinishMessage(TMailSession& session) {
  TBraxolin& form = session.Form;
  if (!session.Delivery.ContentComplete) {
    LeaveWaiting(form);
    return;
  }
  TFinishState state;
  for (int k = 1; k <= form.SendCount; ++k) {
    TSendEntry& entry = form.Entry(k);
    if (entry.Status == ssInMessage) FinishEntry(form, entry, state);
  }
  if (!state.DeleteNow) return;
  if (state.KeepFile) {
    form.LogLine("-- Not deleting " + state.FileToDelete + ", a flowfile still lists it");
    return;
  }
  form.LogLine("-- Deleting: " + state.FileToDelete);
  DeleteFile(state.FileToDelete);
}
