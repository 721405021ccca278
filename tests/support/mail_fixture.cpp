#include "support/mail_fixture.h"

#include "outbound/fido_formats.h"
#include "platform/files.h"
#include "support/fido_bytes.h"

MailFixture::MailFixture()
    : session(std::make_unique<TMailSession>(config, list, log, front, env)),
      data(std::make_unique<SmtpDataWriter>(*session)) {
  env.program_directory = dir.path();
  config.RunDirectory = dir.path();
}

MailFixture::~MailFixture() = default;

int MailFixture::AddEntry(TSendKind kind, const std::string& file_name, const std::string& source_file,
                          bool delete_after, std::uint16_t redirect) {
  TSendEntry entry;
  entry.Kind = kind;
  entry.FileName = file_name;
  entry.SourceFile = source_file;
  entry.DeleteAfter = delete_after;
  entry.RedirectIndex = redirect;
  list.Add(entry, 0, false);
  return list.Count();
}

void MailFixture::AddRedirect(const std::string& address, const std::string& email, const std::string& name) {
  config.Redirects.push_back(TRedirectEntry{address, email, name});
}

void MailFixture::StartMessage(const std::vector<int>& entries) {
  session->Delivery.LeadEntry = static_cast<std::uint16_t>(entries.front());
  for (int k : entries) list.Entry(k).Status = TSendStatus::kInMessage;
  // The file as it is now is the one the message carried.
  const TSendEntry& lead = list.Entry(entries.front());
  session->Delivery.MailedFile = IdentityAt(config.RunDirectory, lead.Kind == TSendKind::kMsgPacket ? lead.SourceFile : lead.FileName);
}

std::vector<std::string> MailFixture::TakeLines() {
  std::vector<std::string> lines;
  std::string& buffer = session->Link.WriteBuffer;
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

ManualClock::ManualClock(TestEnv& env) {
  env.clock = [this] {
    LocalDateTime now;
    now.year = 1997;
    now.month = 1;
    now.day = 5;
    now.hour = static_cast<int>(now_ms / 3600000);
    now.minute = static_cast<int>(now_ms / 60000 % 60);
    now.second = static_cast<int>(now_ms / 1000 % 60);
    now.millisecond = static_cast<int>(now_ms % 1000);
    return now;
  };
  env.steady_clock = [this] { return static_cast<std::int64_t>(now_ms); };
}
