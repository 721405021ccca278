#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include "config/config_location.h"
#include "config/configuration.h"
#include "config/value_checks.h"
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

std::string Cut(const std::string& text, std::size_t capacity) { return text.substr(0, capacity); }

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

// A REDIRECT line: address, e-mail address, and the name (the rest of the
// line). The address is completed with our zone and point 0.
void AddRedirect(TConfiguration& config, const std::string& line) {
  if (config.RedirectCount() >= kMaxRedirects) return;
  TRedirectEntry row;
  std::string address = Cut(GetWord(line, 2), kAddressCapacity);
  if (address.find(':') == std::string::npos) address = std::to_string(config.OurZone) + ":" + address;
  address = Cut(address, kAddressCapacity);
  if (address.find('.') == std::string::npos) address += ".0";
  row.Address = Cut(address, kAddressCapacity);
  row.EMail = Cut(GetWord(line, 3), kEMailCapacity);
  row.Name = Cut(WithoutControlCharacters(StripLeadingBlanks(DeleteWord(DeleteWord(DeleteWord(line, 1), 1), 1))),
                 kNameCapacity);
  config.Redirects.push_back(std::move(row));
}

bool ReadTlsMode(const std::string& word, SmtpTlsMode* mode) {
  const std::string text = UpperCase(word);
  if (text == "NONE") {
    *mode = SmtpTlsMode::kNone;
  } else if (text == "STARTTLS") {
    *mode = SmtpTlsMode::kStartTls;
  } else if (text == "TLS") {
    *mode = SmtpTlsMode::kImplicitTls;
  } else {
    return false;
  }
  return true;
}

bool ReadAuthMode(const std::string& word, SmtpAuthMode* mode) {
  static const std::pair<const char*, SmtpAuthMode> kModes[] = {{"PLAIN", SmtpAuthMode::kPlain},
                                                                 {"LOGIN", SmtpAuthMode::kLogin},
                                                                 {"XOAUTH2", SmtpAuthMode::kXOAuth2},
                                                                 {"OAUTHBEARER", SmtpAuthMode::kOAuthBearer}};
  for (const auto& [name, value] : kModes) {
    if (UpperCase(word) == name) {
      *mode = value;
      return true;
    }
  }
  return false;
}

bool ReadYesNo(const std::string& word, bool* value) {
  const std::string text = UpperCase(word);
  if (text != "YES" && text != "NO") return false;
  *value = text == "YES";
  return true;
}

// Values that are neither of their allowed words.
struct TBadWords {
  bool TlsMode = false;
  bool Ehlo = false;
  bool AuthMode = false;
};

// One line; a number that cannot be read throws BraxolinError. Relative
// file and directory names are taken from `directory`.
void ApplyLine(TConfiguration& c, const std::string& raw, const std::string& directory, TBadWords* bad) {
  const std::string line = ReplaceFirstEquals(raw);
  const std::string key = UpperCase(GetWord(line, 1));
  const std::string word2 = GetWord(line, 2);
  // File and directory names are taken whole, however long.
  const std::string path = GetPathWord(line, 2);
  const auto number = [&word2]() { return ParseConfigNumber(word2); };
  const auto full_path = [&path, &directory]() { return path.empty() ? path : AnchoredPath(directory, path); };

  if (key == "OURZONE") {
    c.OurZone = static_cast<std::uint16_t>(number());
  } else if (key == "OUTBOUND") {
    c.OutboundDir = UpperCase(StripTrailingBackslash(path));
  } else if (key == "NETMAIL") {
    c.NetmailDir = UpperCase(StripTrailingBackslash(path)) + "/";
  } else if (key == "PKT2TXT") {
    c.PktToText = true;
  } else if (key == "MSG2PKT") {
    c.MsgToPkt = true;
  } else if (key == "FROM") {
    c.FromName = Cut(WithoutControlCharacters(RestOfLine(line)), kNameCapacity);
  } else if (key == "FROMEMAIL") {
    c.FromEMail = Cut(word2, kEMailCapacity);
  } else if (key == "SUBJECT") {
    c.MailSubject = Cut(RestOfLine(line), kSubjectCapacity);
  } else if (key == "HOST") {
    c.SmtpHost = Cut(word2, kHostCapacity);
  } else if (key == "AUTODIAL") {
    c.AutoDial = static_cast<std::uint8_t>(number());
  } else if (key == "CONNECTTIME") {
    c.ConnectTime = static_cast<std::uint16_t>(number());
  } else if (key == "BUSYTRIES") {
    c.BusyTries = static_cast<std::uint8_t>(number());
  } else if (key == "BUSYPAUSE") {
    c.BusyPause = static_cast<std::uint16_t>(number());
  } else if (key == "CONNECTTXT") {
    c.ConnectText = Cut(QuotedValue(line), kConnectTextCapacity);
  } else if (key == "HEADERFILE") {
    c.HeaderFile = full_path();
  } else if (key == "CHARSET") {
    if (!word2.empty()) c.Charset = word2;
  } else if (key == "LOGFILE") {
    if (!path.empty()) c.LogFiles.push_back(path);
  } else if (key == "NETTIMEOUT") {
    c.NetTimeout = static_cast<std::uint16_t>(number());
  } else if (key == "FLOWREMAP") {
    c.FlowRemapFrom = UpperCase(path);
    c.FlowRemapTo = UpperCase(GetPathWord(line, 3));
  } else if (key == "MINIMUMFILES") {
    c.MinimumFiles = static_cast<std::uint16_t>(number());
  } else if (key == "MINIMUMBYTES") {
    c.MinimumBytes = number();
  } else if (key == "REDIRECT") {
    AddRedirect(c, line);
  } else if (key == "BUSYMAXAGE") {
    c.BusyMaxAge = number();
  } else if (key == "MAILPAUSE") {
    c.MailPause = number();
  } else if (key == "SMTPTLS") {
    if (!ReadTlsMode(word2, &c.SmtpTls)) bad->TlsMode = true;
  } else if (key == "SMTPEHLO") {
    if (!ReadYesNo(word2, &c.SmtpEhlo)) bad->Ehlo = true;
  } else if (key == "HELONAME") {
    c.HeloName = Cut(word2, kHeloNameCapacity);
  } else if (key == "SMTPUSER") {
    c.SmtpUser = word2;
  } else if (key == "SMTPPASSWORD") {
    c.SmtpPassword = word2;
  } else if (key == "SMTPPASSWORDCOMMAND") {
    c.SmtpPasswordCommand = RestOfLine(line);
  } else if (key == "SMTPAUTH") {
    if (!ReadAuthMode(word2, &c.SmtpAuth)) bad->AuthMode = true;
  } else if (key == "SMTPPASSWORDFILE") {
    c.SmtpPasswordFile = full_path();
  } else if (key == "SMTPCAFILE") {
    c.SmtpCaFile = full_path();
  } else if (key == "SENDMAIL") {
    c.Sendmail = path;
  } else if (key == "INBOUND") {
    c.InboundDir = full_path();
  } else if (key == "REFUSEDMAIL") {
    c.RefusedMailDir = full_path();
  } else if (key == "AUTHSERVID") {
    c.AuthServId = word2;
  } else if (key == "REFUSEDMAILMAX") {
    c.RefusedMailMax = number();
  } else if (key == "RECEIVEDIDDAYS") {
    c.ReceivedIdDays = number();
  } else if (key == "MAXMAILSIZE") {
    c.MaxMailSize = std::max(number(), 0);
  } else if (key == "SEGMENTDIR") {
    c.SegmentDir = full_path();
  } else if (key == "SEGMENTMAXAGE") {
    c.SegmentMaxAge = number();
  }
}

// Addresses and names that would reach the SMTP dialogue: a bad one is not
// used. Without a valid sender nothing can be sent; a bad HELONAME gives way
// to the host's own name; a redirect with a bad address is left out.
void CheckAddresses(TConfigurationReading& reading) {
  TConfiguration& c = reading.Config;
  if (!c.FromEMail.empty() && !IsMailboxAddress(c.FromEMail)) {
    reading.Problems.push_back("** FROMEMAIL " + PrintableText(c.FromEMail) + " is not a valid e-mail address");
    c.FromEMail.clear();
  }
  if (!c.HeloName.empty() && !IsHostNameOrAddressLiteral(c.HeloName)) {
    reading.Warnings.push_back("** HELONAME " + PrintableText(c.HeloName) +
                               " is not a host name or address literal; not used");
    c.HeloName.clear();
  }
  std::vector<TRedirectEntry> kept;
  for (TRedirectEntry& row : c.Redirects) {
    if (IsMailboxAddress(row.EMail)) {
      kept.push_back(std::move(row));
    } else {
      reading.Warnings.push_back("** REDIRECT " + PrintableText(row.Address) + ": " +
                                 (row.EMail.empty() ? std::string("no e-mail address")
                                                    : PrintableText(row.EMail) + " is not a valid e-mail address") +
                                 "; not used");
    }
  }
  c.Redirects = std::move(kept);
}

}  // namespace

TConfigurationReading ParseConfiguration(const std::string& text, const std::string& directory) {
  TConfigurationReading reading;
  TBadWords bad;
  int line_number = 0;
  // A UTF-8 byte order mark (Windows editors write one) is no part of the
  // first key.
  const std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  const bool marked = std::string_view(text).substr(0, kByteOrderMark.size()) == kByteOrderMark;
  for (const std::string& raw : SplitLines(marked ? text.substr(kByteOrderMark.size()) : text)) {
    ++line_number;
    if (raw.empty() || raw[0] == ';') continue;
    try {
      ApplyLine(reading.Config, raw, directory, &bad);
    } catch (const BraxolinError& error) {
      reading.Error = error.what();
      reading.ErrorPlace =
          PrintableText(UpperCase(GetWord(ReplaceFirstEquals(raw), 1))) + " in line " + std::to_string(line_number);
      // What came before it is checked all the same.
      CheckAddresses(reading);
      return reading;
    }
  }
  // A misspelt mode must not fall back to sending in the clear.
  if (bad.TlsMode) reading.Problems.push_back("** SMTPTLS must be NONE, STARTTLS or TLS");
  if (bad.Ehlo) reading.Problems.push_back("** SMTPEHLO must be YES or NO");
  if (bad.AuthMode) reading.Problems.push_back("** SMTPAUTH must be PLAIN, LOGIN, XOAUTH2 or OAUTHBEARER");
  CheckAddresses(reading);
  if (reading.Config.NetmailDir.empty() && reading.Config.OutboundDir.empty()) {
    reading.Problems.push_back("** No Outbound or Netmail directory specified");
  }
  return reading;
}

TConfigurationReading ReadConfigurationFile(const std::string& file_name) {
  const std::string path = ResolvePath(kAbsoluteName, file_name);
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  const int open_error = errno != 0 ? errno : EIO;
  if (!in.is_open() || IsDirectory(path)) {
    TConfigurationReading reading;
    reading.Unreadable = true;
    reading.UnreadableReason = std::strerror(in.is_open() ? EISDIR : open_error);
    return reading;
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) throw BraxolinError("I/O error reading " + file_name);
  TConfigurationReading reading = ParseConfiguration(content.str(), NamesDirectory(file_name));
  if (reading.Error) reading.ErrorPlace += " of " + file_name;
  struct stat info {};
  if (!reading.Config.SmtpPassword.empty() && stat(path.c_str(), &info) == 0 &&
      (info.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    reading.Warnings.push_back("** " + file_name +
                               " holds SMTPPASSWORD and can be read by other users; make it private (chmod 600)"
                               " or use SMTPPASSWORDFILE");
  }
  return reading;
}
