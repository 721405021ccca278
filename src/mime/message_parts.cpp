#include "mime/message_parts.h"

#include "mime/body_lines.h"
#include "mime/charset.h"

std::string FidoTextCharset(TMailContext& session, std::string_view text) {
  std::string unknown;
  const std::string charset = ChooseCharset(KludgeCharset(text), session.Config.Charset, &unknown);
  if (!unknown.empty()) {
    session.LogLine("-- Unknown character set " + RemoveControlCharacters(unknown) + ", read as " + charset);
  }
  return charset;
}

std::vector<TMailbox> MessageRecipients(TMailContext& session) {
  const TConfiguration& config = session.Config;
  const std::string& lead_file = session.Lead().FileName;
  std::vector<TMailbox> recipients;
  const auto add = [&](const TRedirectEntry& row) {
    for (const TMailbox& known : recipients) {
      if (known.Address == row.EMail) return;
    }
    recipients.push_back({LocalTextToUtf8(row.Name, config.Charset), row.EMail});
  };
  for (int k = 1; k <= session.Delivery.List.Count(); ++k) {
    const TSendEntry& entry = session.Delivery.List.Entry(k);
    if (entry.Status == TSendStatus::kInMessage && entry.FileName == lead_file) add(config.Redirect(entry.RedirectIndex));
  }
  if (recipients.empty()) add(config.Redirect(session.Lead().RedirectIndex));
  return recipients;
}

std::vector<std::string> RecipientsHeader(TMailContext& session) {
  return AddressHeader("To", MessageRecipients(session));
}
