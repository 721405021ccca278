#include "support/receive_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "platform/file_io.h"
#include "platform/files.h"

std::string Base64Lines(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    unsigned group = static_cast<unsigned char>(bytes[at]) << 16;
    if (at + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[at + 1]) << 8;
    if (at + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[at + 2]);
    encoded += kAlphabet[(group >> 18) & 63];
    encoded += kAlphabet[(group >> 12) & 63];
    encoded += at + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
    encoded += at + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
  }
  std::string lines;
  for (std::size_t at = 0; at < encoded.size(); at += 76) lines += encoded.substr(at, 76) + "\r\n";
  return lines;
}

std::string MakeMail(const std::string& sender, const std::vector<MailFile>& files, bool closed,
                     const std::string& extra_header) {
  std::string mail = "From: Node <" + sender + ">\r\nTo: point@example.org\r\nSubject: files\r\n" + extra_header +
                     "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=Message-Boundary-7\r\n\r\n"
                     "--Message-Boundary-7\r\nContent-Type: text/plain; charset=US-ASCII\r\n\r\nFiles.\r\n";
  for (const MailFile& file : files)
    mail += "\r\n--Message-Boundary-7\r\nContent-Type: application/octet-stream\r\n"
            "Content-Disposition: attachment; filename" + file.filename_parameter +
            "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64Lines(file.bytes);
  if (closed) mail += "\r\n--Message-Boundary-7--\r\n";
  return mail;
}

ReceiveFixture::ReceiveFixture() {
  // A receive that ends before reading its pipe must not end the tests.
  signal(SIGPIPE, SIG_IGN);
  mkdir((dir / "in").c_str(), 0755);
  mkdir((dir / "refused").c_str(), 0755);
  settings.inbound_dir = dir / "in";
  settings.refused_dir = dir / "refused";
  settings.sender_addresses = {"other@example.com", kSender};
  log = [this](const std::string& line) { lines.push_back(line); };
}

int ReceiveFixture::Receive(const std::string& mail) {
  dir.Write("mail.eml", mail);
  const int fd = open((dir / "mail.eml").c_str(), O_RDONLY | O_CLOEXEC);
  const int status = ReceiveMail(fd, settings, log);
  close(fd);
  unlink((dir / "mail.eml").c_str());
  return status;
}

int ReceiveFixture::ReceiveThroughPipe(const std::string& mail) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  // The writer ends when the mail is written or the reader has gone.
  std::thread writer([&mail, fd = ends[1]] {
    WriteAll(fd, mail);
    close(fd);
  });
  const int status = ReceiveMail(ends[0], settings, log);
  close(ends[0]);
  writer.join();
  return status;
}

std::map<std::string, std::string> ReceiveFixture::Entries(const std::string& directory) const {
  std::map<std::string, std::string> entries;
  for (const std::string& name : EntryNames(dir / directory))
    if (name != ".braxolin-staging") entries[name] = ReadFileBytes(dir / directory + "/" + name);
  return entries;
}

bool ReceiveFixture::Logged(const std::string& part) const {
  for (const std::string& line : lines)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

std::string ReceiveFixture::Log() const {
  std::string joined;
  for (const std::string& line : lines) joined += line + "\n";
  return joined;
}
