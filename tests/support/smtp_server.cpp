#include "support/smtp_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

const char* ModeName(TestSmtpServer::Mode mode) {
  switch (mode) {
    case TestSmtpServer::Mode::kNormal:
      return "normal";
    case TestSmtpServer::Mode::kRefuseData:
      return "refuse-data";
    case TestSmtpServer::Mode::kTwoLineAccept:
      return "two-line-250";
    case TestSmtpServer::Mode::kContinuation:
      return "continuation";
    case TestSmtpServer::Mode::kCloseInData:
      return "close-in-data";
    case TestSmtpServer::Mode::kSilent:
      return "silent";
  }
  return "normal";
}

// Reads the "PORT n" line, waiting at most `seconds`; 0 when it did not come.
int ReadPortLine(int fd, int seconds) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd watch{fd, POLLIN, 0};
    if (poll(&watch, 1, 100) <= 0) continue;
    char buffer[64];
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count <= 0) break;
    line.append(buffer, static_cast<size_t>(count));
  }
  if (line.rfind("PORT ", 0) != 0) return 0;
  return std::stoi(line.substr(5));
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

std::string NumberedName(int number, const char* extension) {
  std::string digits = std::to_string(number);
  return std::string(3 - std::min<size_t>(3, digits.size()), '0') + digits + extension;
}

}  // namespace

TestSmtpServer::TestSmtpServer(Mode mode) {
  int to_child[2];
  int from_child[2];
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) {
    throw std::runtime_error("cannot create pipes for the SMTP server");
  }
  const std::string script = std::string(BRAXOLIN_TEST_SOURCE_DIR) + "/support/smtp_server.py";
  const std::string directory = records_.path();
  pid_ = fork();
  if (pid_ == 0) {
    dup2(to_child[0], STDIN_FILENO);
    dup2(from_child[1], STDOUT_FILENO);
    execl("/usr/bin/python3", "python3", script.c_str(), "--mode", ModeName(mode), "--dir", directory.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  stdin_fd_ = to_child[1];
  port_ = pid_ > 0 ? ReadPortLine(from_child[0], 30) : 0;
  close(from_child[0]);
  if (port_ == 0) throw std::runtime_error("the SMTP server did not start (python3-aiosmtpd missing?)");
}

TestSmtpServer::~TestSmtpServer() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (pid_ <= 0) return;
  for (int tries = 0; tries < 500; ++tries) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

std::vector<TestSmtpServer::Message> TestSmtpServer::Messages(int first) const {
  std::vector<Message> messages;
  for (int number = first; records_.Exists(NumberedName(number, ".envelope")); ++number) {
    Message message = ParseEnvelope(records_.Read(NumberedName(number, ".envelope")));
    message.content = records_.Read(NumberedName(number, ".eml"));
    messages.push_back(std::move(message));
  }
  return messages;
}
