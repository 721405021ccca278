#include "support/mail_session_fixture.h"

#include "platform/files.h"

MailSessionFixture::MailSessionFixture() {
  env.program_directory = dir.path();
  config.RunDirectory = dir.path();
  config.Redirects.push_back(TRedirectEntry{"2:236/200.0", "bob@example.org", "Bob Example"});
  session.Delivery.BoundaryNumber = 4711;
}

MailSessionFixture::~MailSessionFixture() = default;

TSendEntry& MailSessionFixture::Lead(const std::string& path, TSendKind kind) {
  list = TSendList();
  TSendEntry entry;
  entry.FileName = path;
  entry.Kind = kind;
  entry.RedirectIndex = 1;
  entry.DeleteAfter = kind == TSendKind::kPacket;
  list.Add(entry, 0, false);
  session.Delivery.LeadEntry = 1;
  session.Delivery.FileSize = static_cast<std::int32_t>(FindFileSize(config.RunDirectory, path).value_or(0));
  list.TransferBytes += session.Delivery.FileSize;
  return list.Entry(1);
}

std::vector<std::string> MailSessionFixture::SentLines() const {
  std::vector<std::string> lines;
  const std::string& buffer = session.Link.WriteBuffer;
  std::size_t start = 0;
  for (std::size_t end; (end = buffer.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(buffer.substr(start, end - start));
  }
  EXPECT_EQ(start, buffer.size()) << "every line ends with CR LF";
  return lines;
}
