// Reading a received mail and checking it: GMime parses it from a seekable
// file and is told to keep that file, so a part's content is only a window
// onto it and memory stays flat whatever the attachments weigh. Says who
// sent the mail and which of its parts carry files, and decodes a file part
// block by block into a descriptor, telling whether it was cut short.
#pragma once

#include <gmime/gmime.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct GObjectUnref {
  void operator()(void* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using GPointer = std::unique_ptr<T, GObjectUnref>;

// A part that carries a file.
struct TFilePart {
  GMimePart* part = nullptr;  // owned by the message
  std::string filename;       // as the part names it ("" none)
  bool unterminated = false;  // the multipart around it never closed: it may be cut short
  bool whole_mail = false;    // the mail is this one part: it ends where the input ends
  bool want_crc = false;      // decoding computes the CRC-32 of the bytes
};

struct TMailParts {
  std::vector<TFilePart> files;  // in the mail's order
  std::vector<GMimePart*> texts;  // the text parts that are no files (owned by the message)
  int embedded_messages = 0;     // attached mails (never taken)
};

// The mail in the file open at `fd`, parsed from its start; empty when the
// input is not a mail. The descriptor must stay open while it is used.
GPointer<GMimeMessage> ParseMail(int fd);

// How many lines of the mail in the file open at `fd` begin with "--",
// counted up to `limit`: no part of a mail begins without one, and the
// parsed mail costs about a kilobyte of memory for each part.
std::size_t DashLinesUpTo(int fd, std::size_t limit);

// Who the mail says it is from: the one mailbox of From:. A From: with
// more than one address, or a group, names no sender.
struct TSender {
  std::string address;  // "" when there is none
  std::string shown;    // what From: holds, for the log
};
TSender MailSender(GMimeMessage* message);

// Whether an Authentication-Results header of the mail server named
// `authserv_id` (ignoring case) says that the mail is from `domain`:
// "dmarc=pass" with header.from that domain, or "dkim=pass" with header.d
// that domain or header.i an identity of it. Headers of other servers are
// ignored.
bool AuthenticatedFrom(GMimeMessage* message, const std::string& authserv_id, const std::string& domain);

// The mail's Message-ID (without the angle brackets), or "".
std::string MailMessageId(GMimeMessage* message);

// The parts of the mail that carry files, and what else it holds. A part
// carries a file when it has a name, is an attachment, or is not text.
TMailParts ReadMailParts(GMimeMessage* message);

struct TDecodedPart {
  bool written = false;  // false: stopped, or reading the mail or writing failed (errno)
  bool stopped = false;
  std::int64_t size = 0;
  std::uint32_t crc = 0;  // CRC-32 of the decoded bytes, when the part wants it
  bool cut_short = false;
};

// Decodes the part's content (base64, quoted-printable, uuencode or none)
// into `out_fd`, block by block, asking `stop` before each. A part is cut
// short when its multipart never closed; when its base64 ends inside a
// group of four or goes on after the padding; when the size its
// Content-Disposition gives is not the size decoded; and, for a mail that
// is the one part, when its base64 has no padding and its last line is as
// long as the others, or a lone line is a full one (nothing shows that the
// input did not end there).
TDecodedPart DecodeFilePart(const TFilePart& file, int out_fd, bool (*stop)());
