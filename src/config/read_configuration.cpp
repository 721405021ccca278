#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/braxolin.h"
#include "config/words.h"
#include "platform/error.h"
#include "platform/files.h"

namespace {

// The first "=" of a line becomes a blank, so "KEY=value" reads as "KEY value".
std::string ReplaceFirstEquals(std::string line) {
  const size_t pos = line.find('=');
  if (pos != std::string::npos) line[pos] = ' ';
  return line;
}

std::string RestOfLine(const std::string& line) { return StripLeadingBlanks(DeleteWord(line, 1)); }

// The text between the first double quote and the next one.
std::string QuotedValue(const std::string& line) {
  const size_t open = line.find('"');
  if (open == std::string::npos) return line;
  std::string value = line.substr(open + 1);
  const size_t close = value.find('"');
  if (close != std::string::npos) value.erase(close);
  return value;
}

std::string ConfigurationFileName(const std::vector<std::string>& parameters) {
  if (!parameters.empty() && UpperCase(parameters[0]) != "/AUTO") return parameters[0];
  return "BRAXOLIN.INI";
}

// Lines end with LF, CR LF or a lone CR.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

void TBraxolin::ResetRunState() {
  AutoDial = 0;
  ConnectTime = 60;
  NetTimeout = 60;
  BusyTries = 3;
  BusyPause = 30;
  FromName = "";
  FromEMail = "";
  MailSubject = "";
  ConnectText = "Connected to ";
  PktToText = false;
  MsgToPkt = false;
  OurZone = 0;
  RedirectCount = 0;
  OutboundDir = "";
  NetmailDir = "";
  SendCount = 0;
  HeaderFile = "";
  SmtpHost = "";
  FlowRemapFrom = "";
  FlowRemapTo = "";
  MinimumFiles = 0;
  MinimumBytes = 0;
  MailPause = 1000;
  SmtpTls = SmtpTlsMode::kNone;
  SmtpUser.clear();
  SmtpPassword.clear();
  SmtpPasswordFile.clear();
  SmtpCaFile.clear();
  AbortRun = false;
}

void TBraxolin::ReadConfiguration() {
  const std::string program_directory = ProgramDirectory();
  if (chdir(program_directory.c_str()) != 0) {
    throw BraxolinError("Cannot change to the program directory " + program_directory);
  }
  LogFileOpen = false;
  LogLine("");
  LogLine("");
  LogLine("-- Reading configuration...");
  ResetRunState();

  const std::string file_name = ConfigurationFileName(parameters_);
  const std::string path = ResolvePath(file_name);
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open() || IsDirectory(path)) {
    LogLine("-- Error reading configuration " + file_name);
    return;
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) throw BraxolinError("I/O error reading " + file_name);
  in.close();
  ApplyConfiguration(content.str());
}

void TBraxolin::ApplyConfiguration(const std::string& text) {
  bool bad_tls_mode = false;

  for (const std::string& raw : SplitLines(text)) {
    if (raw.empty() || raw[0] == ';') continue;
    const std::string line = ReplaceFirstEquals(raw);
    const std::string key = UpperCase(GetWord(line, 1));
    const std::string word2 = GetWord(line, 2);
    const auto number = [&word2]() { return ParseConfigNumber(word2); };

    if (key == "OURZONE") {
      OurZone = static_cast<std::uint16_t>(number());
    } else if (key == "OUTBOUND") {
      OutboundDir = UpperCase(StripTrailingBackslash(word2));
    } else if (key == "NETMAIL") {
      NetmailDir = UpperCase(StripTrailingBackslash(word2)) + "/";
    } else if (key == "PKT2TXT") {
      PktToText = true;
    } else if (key == "MSG2PKT") {
      MsgToPkt = true;
    } else if (key == "FROM") {
      FromName = RestOfLine(line);
    } else if (key == "FROMEMAIL") {
      FromEMail = word2;
    } else if (key == "SUBJECT") {
      MailSubject = RestOfLine(line);
    } else if (key == "HOST") {
      SmtpHost = word2;
    } else if (key == "AUTODIAL") {
      AutoDial = static_cast<std::uint8_t>(number());
    } else if (key == "CONNECTTIME") {
      ConnectTime = static_cast<std::uint16_t>(number());
    } else if (key == "BUSYTRIES") {
      BusyTries = static_cast<std::uint8_t>(number());
    } else if (key == "BUSYPAUSE") {
      BusyPause = static_cast<std::uint16_t>(number());
    } else if (key == "CONNECTTXT") {
      ConnectText = QuotedValue(line);
    } else if (key == "HEADERFILE") {
      HeaderFile = ExpandPath(word2);
    } else if (key == "LOGFILE") {
      OpenLogFile(word2);
    } else if (key == "NETTIMEOUT") {
      NetTimeout = static_cast<std::uint16_t>(number());
    } else if (key == "FLOWREMAP") {
      FlowRemapFrom = UpperCase(word2);
      FlowRemapTo = UpperCase(GetWord(line, 3));
    } else if (key == "MINIMUMFILES") {
      MinimumFiles = static_cast<std::uint16_t>(number());
    } else if (key == "MINIMUMBYTES") {
      MinimumBytes = number();
    } else if (key == "REDIRECT") {
      AddRedirect(line);
    } else if (key == "MAILPAUSE") {
      MailPause = number();
    } else if (key == "SMTPTLS") {
      const std::string mode = UpperCase(word2);
      if (mode == "NONE") {
        SmtpTls = SmtpTlsMode::kNone;
      } else if (mode == "STARTTLS") {
        SmtpTls = SmtpTlsMode::kStartTls;
      } else if (mode == "TLS") {
        SmtpTls = SmtpTlsMode::kImplicitTls;
      } else {
        bad_tls_mode = true;
      }
    } else if (key == "SMTPUSER") {
      SmtpUser = word2;
    } else if (key == "SMTPPASSWORD") {
      SmtpPassword = word2;
    } else if (key == "SMTPPASSWORDFILE") {
      SmtpPasswordFile = word2.empty() ? "" : ExpandPath(word2);
    } else if (key == "SMTPCAFILE") {
      SmtpCaFile = word2.empty() ? "" : ExpandPath(word2);
    }
  }
  if (bad_tls_mode) {
    // A misspelt mode must not fall back to sending in the clear.
    LogLine("** SMTPTLS must be NONE, STARTTLS or TLS");
    AbortRun = true;
  }
  if (NetmailDir.empty() && OutboundDir.empty()) {
    AbortRun = true;
    LogLine("** No Outbound or Netmail directory specified");
  }
}

void TBraxolin::AddRedirect(const std::string& line) {
  if (RedirectCount >= kMaxRedirects) return;
  ++RedirectCount;
  TRedirectEntry& row = Redirect(RedirectCount);
  std::string address = GetWord(line, 2).substr(0, FixedText<30>::kCapacity);
  if (address.find(':') == std::string::npos) address = std::to_string(OurZone) + ":" + address;
  address = address.substr(0, FixedText<30>::kCapacity);
  if (address.find('.') == std::string::npos) address += ".0";
  row.Address = address;
  row.EMail = GetWord(line, 3);
  row.Name = StripLeadingBlanks(DeleteWord(DeleteWord(DeleteWord(line, 1), 1), 1));
}
