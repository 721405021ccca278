#include "mail/composition.h"

#include "app/braxolin.h"
#include "mail/line_io.h"
#include "mail/session.h"
#include "platform/files.h"

// A stand-in until the MIME composition exists: a short text mail that
// names the file.
void SendMessageContent(TMailSession& session) {
  TBraxolin& form = session.Form;
  TDeliveryState& delivery = session.Delivery;
  const TSendEntry& lead = form.Entry(delivery.LeadEntry);
  const auto size = FindFileSize(lead.FileName);
  delivery.FileSize = size ? static_cast<std::int32_t>(*size) : 0;
  SendLine(session, "From: " + form.FromName + " <" + form.FromEMail + ">");
  SendLine(session, "Subject: " + FileNamePart(lead.FileName));
  SendLine(session, "");
  SendLine(session, FileNamePart(lead.FileName));
  delivery.ContentComplete = true;
}
