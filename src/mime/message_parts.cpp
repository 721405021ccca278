#include "mime/message_parts.h"

#include "mime/body_lines.h"
#include "mime/charset.h"

std::string FidoTextCharset(const TConfiguration& config, Log& log, std::string_view text) {
  std::string unknown;
  const std::string charset = ChooseCharset(KludgeCharset(text), config.Charset, &unknown);
  if (!unknown.empty()) {
    log.Line("-- Unknown character set " + RemoveControlCharacters(unknown) + ", read as " + charset);
  }
  return charset;
}

std::vector<TMailbox> MessageRecipients(const TConfiguration& config, const TDelivery& delivery) {
  const std::string& lead_file = delivery.Lead().FileName;
  std::vector<TMailbox> recipients;
  const auto add = [&](const TRedirectEntry& row) {
    for (const TMailbox& known : recipients) {
      if (known.Address == row.EMail) return;
    }
    recipients.push_back({LocalTextToUtf8(row.Name, config.Charset), row.EMail});
  };
  for (int k = 1; k <= delivery.List.Count(); ++k) {
    const TSendEntry& entry = delivery.List.Entry(k);
    if (entry.Status == TSendStatus::kInMessage && entry.FileName == lead_file) add(config.Redirect(entry.RedirectIndex));
  }
  if (recipients.empty()) add(config.Redirect(delivery.Lead().RedirectIndex));
  return recipients;
}

std::vector<std::string> RecipientsHeader(const TConfiguration& config, const TDelivery& delivery) {
  return AddressHeader("To", MessageRecipients(config, delivery));
}
