#include "support/mail_session_fixture.h"

#include "platform/files.h"

MailSessionFixture::MailSessionFixture() {
  AbortRun = false;
  SetProgramDirectory(dir.path());
  form.RedirectCount = 1;
  form.Redirect(1).Address = "2:236/200.0";
  form.Redirect(1).EMail = "bob@example.org";
  form.Redirect(1).Name = "Bob Example";
  session.Delivery.BoundaryNumber = 4711;
}

MailSessionFixture::~MailSessionFixture() {
  SetProgramDirectory("");
  AbortRun = false;
}

TSendEntry& MailSessionFixture::Lead(const std::string& path, TSendKind kind) {
  form.SendCount = 1;
  TSendEntry& entry = form.Entry(1);
  entry = TSendEntry{};
  entry.FileName = path;
  entry.Kind = kind;
  entry.RedirectIndex = 1;
  entry.DeleteAfter = kind == skPacket;
  session.Delivery.LeadEntry = 1;
  session.Delivery.FileSize = static_cast<std::int32_t>(FindFileSize(path).value_or(0));
  form.TransferBytes += session.Delivery.FileSize;
  return entry;
}

std::vector<std::string> MailSessionFixture::SentLines() const {
  std::vector<std::string> lines;
  const std::string& buffer = session.WriteBuffer;
  std::size_t start = 0;
  for (std::size_t end; (end = buffer.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(buffer.substr(start, end - start));
  }
  EXPECT_EQ(start, buffer.size()) << "every line ends with CR LF";
  return lines;
}
