// TConfiguration: everything the configuration file says, read once at the
// start of a run and then passed around by const reference.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

constexpr int kMaxRedirects = 250;

// Capacities of the configuration's texts: a longer value is cut when read.
// File and directory names have none.
constexpr std::size_t kAddressCapacity = 30;
constexpr std::size_t kEMailCapacity = 128;
constexpr std::size_t kNameCapacity = 79;
constexpr std::size_t kSubjectCapacity = 128;
constexpr std::size_t kHostCapacity = 79;
constexpr std::size_t kConnectTextCapacity = 30;
constexpr std::size_t kHeloNameCapacity = 127;

enum class SmtpTlsMode : std::uint8_t { kNone, kStartTls, kImplicitTls };

// The SASL mechanism of the login (SMTPAUTH); kAutomatic: PLAIN or LOGIN,
// whichever the server offers first in that order.
enum class SmtpAuthMode : std::uint8_t { kAutomatic, kPlain, kLogin, kXOAuth2, kOAuthBearer };

// One row of the redirect table: a FidoNet address whose queued mail goes to
// an e-mail address.
struct TRedirectEntry {
  std::string Address;  // zone:net/node.point, completed when read
  std::string EMail;
  std::string Name;  // shown in the "To: " header
};

struct TConfiguration {
  std::uint16_t OurZone = 0;
  std::string OutboundDir;  // upper-cased, without a trailing separator
  std::string NetmailDir;   // upper-cased, ending in "/"
  std::vector<TRedirectEntry> Redirects;  // at most kMaxRedirects rows

  std::string FromName;
  std::string FromEMail;
  std::string MailSubject;
  std::string HeaderFile;
  // The character set of FidoNet texts without a CHRS: kludge, and of names
  // and files that are not UTF-8 (CHARSET).
  std::string Charset = "CP437";
  bool PktToText = false;
  bool MsgToPkt = false;
  std::string FlowRemapFrom;
  std::string FlowRemapTo;
  // Minutes after which another program's busy flag counts as stale
  // whatever it holds; 0 (or less): never by age.
  std::int32_t BusyMaxAge = 0;
  std::uint16_t MinimumFiles = 0;
  std::int32_t MinimumBytes = 0;

  std::string SmtpHost;
  std::uint16_t NetTimeout = 60;
  // Milliseconds to pause after each accepted message.
  std::int32_t MailPause = 1000;
  SmtpTlsMode SmtpTls = SmtpTlsMode::kNone;
  std::string SmtpUser;
  std::string SmtpPassword;
  std::string SmtpPasswordFile;
  // A command line (run without a shell) whose first line of output is the
  // password or the OAuth access token; run at every session.
  std::string SmtpPasswordCommand;
  SmtpAuthMode SmtpAuth = SmtpAuthMode::kAutomatic;
  std::string SmtpCaFile;
  // The extended dialogue (EHLO, PIPELINING) without TLS or a login.
  bool SmtpEhlo = false;
  // The name after HELO/EHLO; empty: the host's own name.
  std::string HeloName;
  // The most bytes one mail may have (MAXMAILSIZE); 0: no limit of our own.
  // A file whose mail would be larger (or larger than the server's SIZE) is
  // sent in segments that each fit.
  std::int64_t MaxMailSize = 0;
  // The local mail server's sendmail command; when set, mails are handed to
  // it instead of an own SMTP session.
  std::string Sendmail;

  std::uint8_t AutoDial = 0;
  std::uint16_t ConnectTime = 60;
  std::uint8_t BusyTries = 3;
  std::uint16_t BusyPause = 30;
  std::string ConnectText = "Connected to ";

  // Receiving: where the files of received mails go, and where mails that
  // are not taken are kept (empty: not kept). Full paths.
  std::string InboundDir;
  std::string RefusedMailDir;
  // The mail server's authentication service id whose
  // Authentication-Results vouch for senders (AUTHSERVID); empty: From:
  // alone names the sender.
  std::string AuthServId;
  // Megabytes the kept refused mails may take (REFUSEDMAILMAX; 0: no limit).
  std::int32_t RefusedMailMax = 100;
  // Days a placed mail's Message-ID is remembered (RECEIVEDIDDAYS).
  std::int32_t ReceivedIdDays = 30;
  // Received segments of files wait here until their set is complete
  // (SEGMENTDIR; empty: ".segments" in the inbound); sets older than
  // SegmentMaxAge days are removed.
  std::string SegmentDir;
  std::int32_t SegmentMaxAge = 14;

  // Every non-empty LOGFILE value, in order: the run opens the first that
  // can be opened.
  std::vector<std::string> LogFiles;

  // The configuration file these values were read from, and its directory
  // (absolute, ending in "/"): the run's directory, on which relative names
  // are anchored and where temporary packets go.
  std::string ConfigurationFile;
  std::string RunDirectory;

  // 1-based access to the redirect table, as the send list refers to it.
  const TRedirectEntry& Redirect(int row) const { return Redirects[static_cast<std::size_t>(row - 1)]; }
  int RedirectCount() const { return static_cast<int>(Redirects.size()); }
};

// What reading a configuration gives: the values, the "** " lines that make
// it unusable for a run, and the error that ended the reading early.
struct TConfigurationReading {
  TConfiguration Config;
  // Lines to log after reading; a run with any of them sends nothing.
  std::vector<std::string> Problems;
  // "** " lines to log after reading that leave the run going: a value that
  // is not used (a bad HELONAME, a redirect with a bad address), a password
  // in a file that others can read.
  std::vector<std::string> Warnings;
  // A value that cannot be read (a number that is not one) ends the reading
  // there; Config holds what came before it. ErrorPlace names its key and
  // line ("NETTIMEOUT in line 2 of node.ini").
  std::optional<std::string> Error;
  std::string ErrorPlace;
  // The file could not be opened: Config keeps every default. The reason is
  // the system's ("No such file or directory", "Is a directory").
  bool Unreadable = false;
  std::string UnreadableReason;
};

// Reads the lines of a configuration text: "KEY value" or "KEY=value", keys
// in any letter case, ";" starts a comment line. Relative file and directory
// names (HEADERFILE, SMTPPASSWORDFILE, SMTPCAFILE, INBOUND, REFUSEDMAIL,
// SEGMENTDIR) are taken from `directory`; without one they stay as written.
TConfigurationReading ParseConfiguration(const std::string& text, const std::string& directory = "");

// Reads the configuration file (resolved like every path), its relative
// names taken from the file's own directory (see NamesDirectory), wherever
// the process runs. An I/O error while reading an opened file throws
// BraxolinError.
TConfigurationReading ReadConfigurationFile(const std::string& path);
