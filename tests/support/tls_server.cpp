#include "support/tls_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

void RunOpenssl(const std::string& arguments) {
  const std::string command = "openssl " + arguments + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

const char kNewKey[] = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

// A certificate for `names` issued by the CA in `dir`.
void IssueCertificate(const TempDir& dir, const std::string& base, const std::string& names) {
  dir.Write(base + ".cnf", "subjectAltName=" + names + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  RunOpenssl(std::string("req ") + kNewKey + " -keyout " + (dir / (base + ".key")) + " -out " +
             (dir / (base + ".csr")) + " -subj /CN=braxolin-test");
  RunOpenssl("x509 -req -in " + (dir / (base + ".csr")) + " -CA " + (dir / "ca.pem") + " -CAkey " +
             (dir / "ca.key") + " -CAcreateserial -days 2 -out " + (dir / (base + ".pem")) + " -extfile " +
             (dir / (base + ".cnf")));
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

TlsTestServer::Message ParseEnvelope(const std::string& text) {
  TlsTestServer::Message message;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t blank = line.find(' ');
    const std::string key = line.substr(0, blank);
    const std::string value = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (key == "helo") message.helo = value;
    if (key == "ehlo") message.ehlo = value == "yes";
    if (key == "tls") message.tls = value == "yes";
    if (key == "auth") message.auth = value;
    if (key == "from") message.mail_from = value;
    if (key == "to") message.recipients.push_back(value);
  }
  return message;
}

std::string NumberedName(int number, const char* extension) {
  std::string digits = std::to_string(number);
  return std::string(3 - std::min<size_t>(3, digits.size()), '0') + digits + extension;
}

}  // namespace

TestCertificates::TestCertificates() {
  RunOpenssl(std::string("req -x509 ") + kNewKey + " -keyout " + (dir_ / "ca.key") + " -out " + (dir_ / "ca.pem") +
             " -days 2 -subj '/CN=Braxolin Test CA' -addext basicConstraints=critical,CA:TRUE"
             " -addext keyUsage=critical,keyCertSign,cRLSign");
  IssueCertificate(dir_, "server", "DNS:localhost,IP:127.0.0.1,IP:::1");
  IssueCertificate(dir_, "other", "DNS:mail.example.org");
  RunOpenssl(std::string("req -x509 ") + kNewKey + " -keyout " + (dir_ / "self.key") + " -out " +
             (dir_ / "self.pem") + " -days 2 -subj /CN=localhost" +
             " -addext subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1");
}

const TestCertificates& SharedTestCertificates() {
  static const TestCertificates certificates;
  return certificates;
}

TlsTestServer::TlsTestServer(const std::vector<std::string>& options) {
  for (std::size_t i = 0; i + 1 < options.size(); ++i) {
    if (options[i] == "--address") address_ = options[i + 1];
  }
  int to_child[2];
  int from_child[2];
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) {
    throw std::runtime_error("cannot create pipes for the test server");
  }
  // The script lies beside this file.
  const std::string here = __FILE__;
  const std::string script = here.substr(0, here.rfind('/') + 1) + "tls_smtp_server.py";
  std::vector<std::string> words = {"python3", script, "--dir", records_.path()};
  words.insert(words.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(to_child[0], STDIN_FILENO);
    dup2(from_child[1], STDOUT_FILENO);
    execv("/usr/bin/python3", argv.data());
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  stdin_fd_ = to_child[1];
  port_ = pid_ > 0 ? ReadPortLine(from_child[0], 30) : 0;
  close(from_child[0]);
  if (port_ == 0) throw std::runtime_error("the test server did not start (python3-aiosmtpd missing?)");
}

TlsTestServer::~TlsTestServer() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (pid_ <= 0) return;
  for (int tries = 0; tries < 500; ++tries) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

std::string TlsTestServer::HostText() const {
  return (address_.find(':') != std::string::npos ? "[" + address_ + "]" : address_) + ":" + std::to_string(port_);
}

std::vector<TlsTestServer::Message> TlsTestServer::Messages() const {
  std::vector<Message> messages;
  for (int number = 1; records_.Exists(NumberedName(number, ".envelope")); ++number) {
    Message message = ParseEnvelope(records_.Read(NumberedName(number, ".envelope")));
    message.content = records_.Read(NumberedName(number, ".eml"));
    messages.push_back(std::move(message));
  }
  return messages;
}

bool HaveIpv6Loopback() {
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}
