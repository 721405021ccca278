#include "receive/mail_parts.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <cerrno>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "platform/crc32.h"
#include "platform/file_io.h"
#include "platform/files.h"

namespace {

constexpr std::size_t kBlock = 64 * 1024;
// The length of a full base64 line as mailers write them.
constexpr std::size_t kMailerLine = 76;

void InitGMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// The last leaf below an object (the object itself when it is one).
GMimeObject* LastLeaf(GMimeObject* object) {
  while (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    const int count = g_mime_multipart_get_count(multipart);
    if (count == 0) return nullptr;
    object = g_mime_multipart_get_part(multipart, count - 1);
  }
  return object;
}

struct PartWalk {
  TMailParts parts;
  std::set<GMimeObject*> unterminated;
};

bool IsAttachment(GMimePart* part) {
  if (g_mime_part_get_filename(part) != nullptr) return true;
  const char* disposition = g_mime_object_get_disposition(GMIME_OBJECT(part));
  if (disposition != nullptr && g_ascii_strcasecmp(disposition, "attachment") == 0) return true;
  // Text without a name is the mail's own text; any other content is a file.
  GMimeContentType* type = g_mime_object_get_content_type(GMIME_OBJECT(part));
  return type == nullptr || !g_mime_content_type_is_type(type, "text", "*");
}

// Up to `count` bytes of the mail from `offset` on, read through the stream
// that a part's content is a window of (the mail mapped, or its file).
std::size_t MailBytesAt(GMimeStream* window, gint64 offset, char* bytes, std::size_t count) {
  if (offset < 0) return 0;
  if (GMIME_IS_STREAM_MMAP(window)) {
    const GMimeStreamMmap* mapped = GMIME_STREAM_MMAP(window);
    const auto at = static_cast<std::size_t>(offset);
    if (mapped->map == nullptr || at >= mapped->maplen) return 0;
    count = std::min(count, mapped->maplen - at);
    std::memcpy(bytes, mapped->map + at, count);
    return count;
  }
  if (GMIME_IS_STREAM_FS(window)) {
    const ssize_t got = pread(GMIME_STREAM_FS(window)->fd, bytes, count, static_cast<off_t>(offset));
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }
  return 0;
}

// GMime ends a part's content before the delimiter line that follows it,
// less the line end that goes with the delimiter, and it takes that line
// end to be CR LF exactly when the delimiter line itself ends in CR LF. A
// mail whose line ends are mixed (LF-only lines in a CR LF mail, a gateway's
// LF-only text with CR LF delimiters, or the other way round) then loses the
// last byte of the part, or keeps a CR, or an LF, that is no content. The
// window is set again from the bytes around its end: it ends before the
// line end, CR LF or LF as it stands in the mail, that precedes the
// delimiter line.
void MendContentEnd(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  GMimeStream* window = content != nullptr ? g_mime_data_wrapper_get_stream(content) : nullptr;
  if (window == nullptr) return;
  const gint64 start = window->bound_start;
  const gint64 end = window->bound_end;
  if (end <= start) return;  // empty, or ends where the mail ends
  // The mail from two bytes before the window's end to four after it.
  const gint64 from = std::max(start, end - 2);
  char bytes[6];
  const auto got = static_cast<gint64>(MailBytesAt(window, from, bytes, static_cast<std::size_t>(end + 4 - from)));
  const auto at = [&](gint64 offset) {
    return offset >= from && offset < from + got ? static_cast<unsigned char>(bytes[offset - from]) : -1;
  };
  const auto delimiter_line_at = [&](gint64 offset) {
    return at(offset - 1) == '\n' && at(offset) == '-' && at(offset + 1) == '-';
  };
  // The delimiter line begins one or two bytes after the window's end
  // (at its end, had no line end been taken off); a window that is not
  // followed by one is left as it is.
  gint64 line = end;
  while (line <= end + 2 && !delimiter_line_at(line)) ++line;
  if (line > end + 2) return;
  gint64 mended = line - 1;
  if (mended - 1 >= start && at(mended - 1) == '\r') --mended;
  mended = std::max(mended, start);
  if (mended != end) g_mime_stream_set_bounds(window, start, mended);
}

void VisitPart(GMimeObject*, GMimeObject* object, gpointer data) {
  auto* walk = static_cast<PartWalk*>(data);
  if (GMIME_IS_MULTIPART(object)) {
    // A multipart without its closing delimiter ends where the input ends:
    // its last part may be cut short.
    if (!GMIME_MULTIPART(object)->write_end_boundary) {
      if (GMimeObject* last = LastLeaf(object)) walk->unterminated.insert(last);
    }
    return;
  }
  if (GMIME_IS_MESSAGE_PART(object)) {
    ++walk->parts.embedded_messages;
    return;
  }
  if (GMIME_IS_PART(object)) MendContentEnd(GMIME_PART(object));
  if (GMIME_IS_PART(object) && IsAttachment(GMIME_PART(object))) {
    const char* filename = g_mime_part_get_filename(GMIME_PART(object));
    walk->parts.files.push_back({GMIME_PART(object), filename != nullptr ? filename : "", false});
  } else if (GMIME_IS_PART(object)) {
    walk->parts.texts.push_back(GMIME_PART(object));
  }
}

constexpr std::array<bool, 256> Base64Alphabet() {
  std::array<bool, 256> alphabet{};
  for (int c = 'A'; c <= 'Z'; ++c) alphabet[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) alphabet[c] = true;
  for (int c = '0'; c <= '9'; ++c) alphabet[c] = true;
  alphabet['+'] = alphabet['/'] = true;
  return alphabet;
}
constexpr std::array<bool, 256> kBase64Alphabet = Base64Alphabet();

bool HasBase64Data(const char* begin, const char* end) {
  return std::any_of(begin, end, [](char c) { return kBase64Alphabet[static_cast<unsigned char>(c)]; });
}

// What shows whether base64 came whole, gathered as it is decoded. The
// decoder's own state counts the characters of the group it is in, and
// turns negative once it met the padding; only the rest of the block that
// holds the padding, and any block after it, are looked at byte by byte.
class Base64Ending {
 public:
  explicit Base64Ending(bool watch_lines) : watch_lines_(watch_lines) {}

  void Block(const char* bytes, std::size_t count, int state_before, int state_after) {
    if (state_before < 0) {
      data_after_padding_ = data_after_padding_ || HasBase64Data(bytes, bytes + count);
    } else if (state_after < 0) {
      const char* pad = static_cast<const char*>(std::memchr(bytes, '=', count));
      if (pad != nullptr) data_after_padding_ = data_after_padding_ || HasBase64Data(pad + 1, bytes + count);
    }
    if (watch_lines_) WatchLines(bytes, count);
  }

  // Whether the base64 ended where it cannot be whole.
  bool CutShort(int final_state) const {
    if (final_state > 0 || data_after_padding_) return true;
    if (!watch_lines_ || final_state < 0) return false;
    // A lone line shorter than mailers write them ends where its encoder
    // stopped.
    const std::size_t last = current_ > 0 ? current_ : last_line_;
    const std::size_t lines = lines_ + (current_ > 0 ? 1 : 0);
    return last > 0 && last >= longest_ && (lines > 1 || last >= kMailerLine);
  }

 private:
  // Lengths of the lines without their blanks and line ends.
  void WatchLines(const char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const char c = bytes[i];
      if (c == '\n') {
        if (current_ > 0) {
          last_line_ = current_;
          ++lines_;
        }
        longest_ = std::max(longest_, current_);
        current_ = 0;
      } else if (c != '\r' && c != ' ' && c != '\t') {
        ++current_;
      }
    }
    longest_ = std::max(longest_, current_);
  }

  const bool watch_lines_;
  bool data_after_padding_ = false;
  std::size_t current_ = 0;
  std::size_t last_line_ = 0;
  std::size_t longest_ = 0;
  std::size_t lines_ = 0;  // ended, not empty
};

// The size a Content-Disposition gives, when it gives a plain number.
std::optional<std::int64_t> DeclaredSize(GMimePart* part) {
  const char* size = g_mime_object_get_content_disposition_parameter(GMIME_OBJECT(part), "size");
  if (size == nullptr || *size == '\0') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(size, &end, 10);
  if (*end != '\0' || errno != 0 || value < 0) return std::nullopt;
  return value;
}

// An Authentication-Results value without its comments ("(...)", nested),
// its line breaks and the quotes around values.
std::string PlainResults(std::string_view value) {
  std::string plain;
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\' && i + 1 < value.size() && (depth > 0 || quoted)) {
      if (depth == 0) plain += value[i + 1];
      ++i;
    } else if (depth == 0 && c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '(') {
      ++depth;
    } else if (!quoted && c == ')' && depth > 0) {
      --depth;
    } else if (depth == 0) {
      plain += c == '\r' || c == '\n' || c == '\t' ? ' ' : c;
    }
  }
  return plain;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  for (const char c : text) {
    if (c == separator) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// The domain of an identity ("user@example.net", "@example.net") or a
// domain.
std::string DomainOf(const std::string& identity) {
  const std::size_t at = identity.rfind('@');
  return at == std::string::npos ? identity : identity.substr(at + 1);
}

// Whether one result ("dkim=pass header.d=example.net ...") vouches for the
// domain.
bool VouchesFor(const std::string& result, const std::string& domain) {
  const std::vector<std::string> words = Split(result, ' ');
  if (words.empty()) return false;
  const std::string verdict = UpperCase(words[0]);
  const bool dmarc = verdict == "DMARC=PASS";
  const bool dkim = verdict == "DKIM=PASS";
  if (!dmarc && !dkim) return false;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::size_t equals = words[i].find('=');
    if (equals == std::string::npos) continue;
    const std::string property = UpperCase(words[i].substr(0, equals));
    const std::string value = words[i].substr(equals + 1);
    if (dmarc && property == "HEADER.FROM" && EqualIgnoringCase(DomainOf(value), domain)) return true;
    if (dkim && property == "HEADER.D" && EqualIgnoringCase(value, domain)) return true;
    if (dkim && property == "HEADER.I" && EqualIgnoringCase(DomainOf(value), domain)) return true;
  }
  return false;
}

}  // namespace

namespace {

// Mails up to this size are read mapped into memory.
constexpr off_t kMappedMailBytes = 64 << 20;

// The mail as a stream that leaves the descriptor open. A mail of modest
// size is mapped: the contents of its parts, windows onto the stream, are
// then read without a seek and a read of the file for each, which counts
// for a mail of thousands of small files. A bigger one is read through the
// file, never mapped whole.
GPointer<GMimeStream> MailStream(int fd) {
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 && info.st_size <= kMappedMailBytes) {
    // The stream owns a copy of the descriptor: only an owning stream
    // unmaps the mail when it is freed, and closing the copy leaves the
    // caller's descriptor open. Without ownership every mail of a
    // --receive-maildir run would stay mapped.
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy >= 0) {
      GPointer<GMimeStream> mapped(g_mime_stream_mmap_new(copy, PROT_READ, MAP_PRIVATE));
      if (mapped) return mapped;
      close(copy);
    }
  }
  GPointer<GMimeStream> stream(g_mime_stream_fs_new(fd));
  g_mime_stream_fs_set_owner(GMIME_STREAM_FS(stream.get()), FALSE);
  return stream;
}

}  // namespace

GPointer<GMimeMessage> ParseMail(int fd) {
  InitGMime();
  GPointer<GMimeStream> stream = MailStream(fd);
  GPointer<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_persist_stream(parser.get(), TRUE);
  GMimeParserOptions* options = g_mime_parser_options_new();
  GPointer<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), options));
  g_mime_parser_options_free(options);
  return message;
}

std::size_t DashLinesUpTo(int fd, std::size_t limit) {
  std::vector<char> block(kBlock);
  std::size_t lines = 0;
  // A block begins with the last two bytes of the one before, so that a
  // line end just before the cut is looked at once, with the next block.
  block[0] = '\n';  // the mail's first line counts too
  std::size_t kept = 1;
  for (off_t offset = 0; lines < limit;) {
    const std::size_t got = ReadAt(fd, block.data() + kept, block.size() - kept, offset);
    if (got == 0) break;
    offset += static_cast<off_t>(got);
    const char* const end = block.data() + kept + got;
    for (const char* at = block.data(); lines < limit; ++at) {
      at = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
      if (at == nullptr || end - at < 3) break;
      lines += at[1] == '-' && at[2] == '-';
    }
    kept = std::min<std::size_t>(2, kept + got);
    std::memmove(block.data(), end - kept, kept);
  }
  return lines;
}

TSender MailSender(GMimeMessage* message) {
  TSender sender;
  InternetAddressList* list = g_mime_message_get_from(message);
  if (list == nullptr) return sender;
  if (char* shown = internet_address_list_to_string(list, nullptr, FALSE)) {
    sender.shown = shown;
    g_free(shown);
  }
  if (internet_address_list_length(list) != 1) return sender;
  InternetAddress* address = internet_address_list_get_address(list, 0);
  if (!INTERNET_ADDRESS_IS_MAILBOX(address)) return sender;
  const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
  sender.address = addr != nullptr ? addr : "";
  if (sender.shown.empty()) sender.shown = sender.address;
  return sender;
}

bool AuthenticatedFrom(GMimeMessage* message, const std::string& authserv_id, const std::string& domain) {
  if (authserv_id.empty() || domain.empty()) return false;
  GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
  const int count = g_mime_header_list_get_count(headers);
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
    const char* name = g_mime_header_get_name(header);
    const char* raw = g_mime_header_get_raw_value(header);
    if (name == nullptr || raw == nullptr || g_ascii_strcasecmp(name, "Authentication-Results") != 0) continue;
    const std::vector<std::string> parts = Split(PlainResults(raw), ';');
    if (parts.empty()) continue;
    const std::vector<std::string> id = Split(parts[0], ' ');
    if (id.empty() || !EqualIgnoringCase(id[0], authserv_id)) continue;
    for (std::size_t k = 1; k < parts.size(); ++k)
      if (VouchesFor(parts[k], domain)) return true;
  }
  return false;
}

std::string MailMessageId(GMimeMessage* message) {
  const char* id = g_mime_message_get_message_id(message);
  return id != nullptr ? id : "";
}

TMailParts ReadMailParts(GMimeMessage* message) {
  PartWalk walk;
  g_mime_message_foreach(message, VisitPart, &walk);
  GMimeObject* top = g_mime_message_get_mime_part(message);
  for (TFilePart& file : walk.parts.files) {
    file.unterminated = walk.unterminated.count(GMIME_OBJECT(file.part)) != 0;
    file.whole_mail = GMIME_OBJECT(file.part) == top;
  }
  return std::move(walk.parts);
}

TDecodedPart DecodeFilePart(const TFilePart& file, int out_fd, bool (*stop)()) {
  TDecodedPart result;
  GMimeDataWrapper* content = g_mime_part_get_content(file.part);
  GMimeStream* raw = content != nullptr ? g_mime_data_wrapper_get_stream(content) : nullptr;
  const GMimeContentEncoding encoding =
      content != nullptr ? g_mime_data_wrapper_get_encoding(content) : GMIME_CONTENT_ENCODING_DEFAULT;
  const bool base64 = encoding == GMIME_CONTENT_ENCODING_BASE64;
  const bool decode = base64 || encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ||
                      encoding == GMIME_CONTENT_ENCODING_UUENCODE;
  GMimeEncoding state;
  g_mime_encoding_init_decode(&state, encoding);
  Base64Ending ending(file.whole_mail);
  Crc32 crc;
  // The blocks are kept for the next part: a mail may hold thousands.
  thread_local std::vector<char> in(kBlock);
  thread_local std::vector<char> decoded(2 * kBlock);  // no decoding makes more than it reads
  const auto failed = [&result](int error) {
    errno = error;
    return result;
  };
  if (raw != nullptr && g_mime_stream_reset(raw) != 0) return failed(EIO);
  // A window onto the mail reports its end as an error: ask first.
  while (raw != nullptr && !g_mime_stream_eos(raw)) {
    if (stop != nullptr && stop()) {
      result.stopped = true;
      return failed(EINTR);
    }
    const ssize_t got = g_mime_stream_read(raw, in.data(), in.size());
    if (got < 0 && g_mime_stream_eos(raw)) break;
    if (got < 0) return failed(EIO);
    if (got == 0) break;
    const std::size_t count = static_cast<std::size_t>(got);
    const char* bytes = in.data();
    std::size_t size = count;
    if (decode) {
      const int before = state.state;
      size = g_mime_encoding_step(&state, in.data(), count, decoded.data());
      if (base64) ending.Block(in.data(), count, before, state.state);
      bytes = decoded.data();
    }
    if (!WriteAll(out_fd, std::string_view(bytes, size))) return failed(errno);
    if (file.want_crc) crc.Add(bytes, size);
    result.size += static_cast<std::int64_t>(size);
  }
  const int final_state = state.state;
  if (decode) {
    const std::size_t size = g_mime_encoding_flush(&state, nullptr, 0, decoded.data());
    if (!WriteAll(out_fd, std::string_view(decoded.data(), size))) return failed(errno);
    if (file.want_crc) crc.Add(decoded.data(), size);
    result.size += static_cast<std::int64_t>(size);
  }
  result.crc = crc.Value();
  const std::optional<std::int64_t> declared = DeclaredSize(file.part);
  result.written = true;
  result.cut_short = file.unterminated || (base64 && ending.CutShort(final_state)) ||
                     (declared && *declared != result.size);
  return result;
}
