#include "mail/progress.h"

#include <cstdint>

#include "app/braxolin.h"
#include "mail/session.h"

namespace {

std::string PercentText(std::int64_t part, std::int64_t whole) { return std::to_string(part * 100 / whole) + "%"; }

}  // namespace

void ShowTextMailProgress(TMailSession& session, const std::string& file_name) {
  TBraxolin& form = session.Form;
  TDeliveryState& delivery = session.Delivery;
  form.SetField(Field::CurrentFilename, file_name);
  form.SetField(Field::CurrentFileSize, std::to_string(delivery.FileSize));
  const std::int64_t sent = std::int64_t{delivery.BytesSentBefore} + delivery.FileSize;
  form.SetField(Field::TotalProgress, std::to_string(sent));
  form.SetField(Field::CurrentProgress, std::to_string(delivery.FileSize));
  if (delivery.FileSize > 0) form.SetField(Field::CurrentPercent, PercentText(delivery.FileSize, delivery.FileSize));
  if (form.TransferBytes > 0) form.SetField(Field::TotalPercent, PercentText(sent, form.TransferBytes));
  delivery.BytesSentBefore = static_cast<std::int32_t>(sent);
}

void ClearFileProgress(TMailSession& session) {
  for (Field field : {Field::CurrentFilename, Field::CurrentPercent, Field::CurrentProgress, Field::CurrentFileSize}) {
    session.Form.SetField(field, "");
  }
}
