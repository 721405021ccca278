#include "support/mail_fixture.h"


#include "app/stopwatch.h"
#include "outbound/fido_formats.h"
#include "platform/clock.h"
#include "support/fido_bytes.h"

MailFixture::MailFixture()
    : form(std::make_unique<TBraxolin>(front)), session(std::make_unique<TMailSession>(*form)) {
  AbortRun = false;
  form->SendCount = 0;
  form->RedirectCount = 0;
  form->LogFileOpen = false;
  session->InMessageData = true;  // the content always goes between DATA and "."
}

MailFixture::~MailFixture() { AbortRun = false; }

int MailFixture::AddEntry(std::uint8_t kind, const std::string& file_name, const std::string& source_file,
                          bool delete_after, std::uint16_t redirect) {
  ++form->SendCount;
  TSendEntry& entry = form->Entry(form->SendCount);
  entry = TSendEntry{};
  entry.Kind = kind;
  entry.FileName = file_name;
  entry.SourceFile = source_file;
  entry.DeleteAfter = delete_after;
  entry.RedirectIndex = redirect;
  return form->SendCount;
}

void MailFixture::AddRedirect(const std::string& address, const std::string& email, const std::string& name) {
  ++form->RedirectCount;
  TRedirectEntry& row = form->Redirect(form->RedirectCount);
  row.Address = address;
  row.EMail = email;
  row.Name = name;
}

void MailFixture::StartMessage(const std::vector<int>& entries) {
  session->Delivery.LeadEntry = static_cast<std::uint16_t>(entries.front());
  for (int k : entries) form->Entry(k).Status = ssInMessage;
}

std::vector<std::string> MailFixture::TakeLines() {
  std::vector<std::string> lines;
  std::string& buffer = session->WriteBuffer;
  size_t start = 0;
  for (size_t end; (end = buffer.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(buffer.substr(start, end - start));
  }
  buffer.erase(0, start);
  return lines;
}

std::string StoredMessage(const std::string& subject, std::uint16_t attributes, const std::string& text) {
  TestStoredMessage message;
  message.subject = subject;
  message.attributes = attributes;
  message.text = text;
  return StoredMessageBytes(message);
}

std::uint16_t StoredAttributes(const std::string& message) { return WordAt(message, 186); }

std::string StoredSubject(const std::string& message) { return FieldText(std::string_view(message).substr(72, 72)); }

ManualClock::ManualClock() {
  SetClockSource([this] {
    LocalDateTime now;
    now.year = 1997;
    now.month = 1;
    now.day = 5;
    now.hour = static_cast<int>(now_ms / 3600000);
    now.minute = static_cast<int>(now_ms / 60000 % 60);
    now.second = static_cast<int>(now_ms / 1000 % 60);
    now.millisecond = static_cast<int>(now_ms % 1000);
    return now;
  });
}

ManualClock::~ManualClock() { SetClockSource(nullptr); }
