#include "support/smtp_server.h"


#include <sstream>

namespace {

const char* ModeName(TestSmtpServer::Mode mode) {
  switch (mode) {
    case TestSmtpServer::Mode::kNormal:
      return "normal";
    case TestSmtpServer::Mode::kRefuseData:
      return "refuse-data";
    case TestSmtpServer::Mode::kRefuseFirst:
      return "refuse-first";
    case TestSmtpServer::Mode::kBareCodes:
      return "bare-codes";
    case TestSmtpServer::Mode::kMalformed:
      return "malformed";
    case TestSmtpServer::Mode::kClosing:
      return "closing";
    case TestSmtpServer::Mode::kPipelining:
      return "pipelining";
    case TestSmtpServer::Mode::kTwoLineAccept:
      return "two-line-250";
    case TestSmtpServer::Mode::kContinuation:
      return "continuation";
    case TestSmtpServer::Mode::kCloseInData:
      return "close-in-data";
    case TestSmtpServer::Mode::kSilent:
      return "silent";
    case TestSmtpServer::Mode::kStallSecond:
      return "stall-second";
  }
  return "normal";
}

TestSmtpServer::Message ParseEnvelope(const std::string& text) {
  TestSmtpServer::Message message;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("helo ", 0) == 0) message.helo = line.substr(5);
    if (line.rfind("from ", 0) == 0) message.mail_from = line.substr(5);
    if (line.rfind("to ", 0) == 0) message.recipients.push_back(line.substr(3));
  }
  return message;
}

}  // namespace

TestSmtpServer::TestSmtpServer(Mode mode)
    : process_(std::string(BRAXOLIN_TEST_SOURCE_DIR) + "/support/smtp_server.py",
               {"--mode", ModeName(mode), "--dir", records_.path()}) {}

std::vector<TestSmtpServer::Message> TestSmtpServer::Messages(int first) const {
  std::vector<Message> messages;
  for (int number = first; records_.Exists(NumberedRecordName(number, ".envelope")); ++number) {
    Message message = ParseEnvelope(records_.Read(NumberedRecordName(number, ".envelope")));
    message.content = records_.Read(NumberedRecordName(number, ".eml"));
    messages.push_back(std::move(message));
  }
  return messages;
}

std::vector<std::string> TestSmtpServer::Flights() const {
  std::vector<std::string> flights;
  if (!records_.Exists("flights")) return flights;
  std::istringstream lines(records_.Read("flights"));
  std::string line;
  while (std::getline(lines, line)) flights.push_back(line);
  return flights;
}
