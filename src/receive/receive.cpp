// Takes a mail apart with GMime and writes its attachments into the inbound.
//
// Memory stays flat whatever the attachments weigh: the parser is given a
// seekable file and told to keep it ("persist"), so a part's content is only
// a window onto that file; each attachment is then read through that window
// in blocks, decoded block by block and written to its file.
//
// A mail is all or nothing: every attachment is first written under a hidden
// temporary name and flushed to disk; only when all of them (and the copy of
// the mail that may have to be kept) are safely there are they renamed to
// their names. Any write that fails removes what this mail wrote and asks
// the mail server to try again later.
#include "receive/receive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include <gmime/gmime.h>

#include "platform/file_io.h"
#include "platform/files.h"
#include "receive/inbound_names.h"

namespace {

constexpr std::size_t kBlock = 64 * 1024;
constexpr unsigned kMaxNameTries = 100000;

struct GObjectUnref {
  void operator()(void* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using GPointer = std::unique_ptr<T, GObjectUnref>;

void InitGMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

std::string ErrorText(int error) { return std::strerror(error); }

// A name as it may appear in a log line: control characters shown as "?".
std::string Printable(const std::string& text) {
  std::string shown = text;
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return shown;
}

std::string WithSlash(std::string directory) {
  if (directory.empty() || directory.back() != '/') directory += '/';
  return directory;
}

// The permissions a file created now gets (0666 less the umask).
mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// A hidden file of our own in the directory, open for writing. It gets the
// permissions of any new file (mkostemp's are private), so that a tosser
// running as another user of the group can read what arrives.
int CreateHiddenFile(const std::string& directory, std::string* name) {
  std::string pattern = directory + ".braxolin-XXXXXX";
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return fd;
  *name = pattern.substr(directory.size());
  if (fchmod(fd, NewFileMode()) != 0) {
    const int error = errno;
    close(fd);
    unlink(pattern.c_str());
    errno = error;
    return -1;
  }
  return fd;
}

// The names of the directory, upper-cased: a name counts as taken when it is
// there in any letter case, so that programs that look names up ignoring
// case never meet two files for one name.
std::set<std::string> TakenNames(const std::string& directory) {
  std::set<std::string> taken;
  if (DIR* dir = opendir(directory.c_str())) {
    while (const dirent* entry = readdir(dir)) taken.insert(UpperCase(entry->d_name));
    closedir(dir);
  }
  return taken;
}

// Renames directory/temp to the first free name of nth(0), nth(1), ...
// without ever replacing a file. Returns the name, or nothing with errno set.
std::optional<std::string> PlaceFile(const std::string& directory, const std::string& temp,
                                     const std::function<std::string(unsigned)>& nth) {
  const std::set<std::string> taken = TakenNames(directory);
  const std::string from = directory + temp;
  for (unsigned n = 0; n < kMaxNameTries; ++n) {
    const std::string name = nth(n);
    if (taken.count(UpperCase(name)) != 0) continue;
    const std::string to = directory + name;
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return name;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return std::nullopt;
    // A file system without the no-replace rename: a hard link fails on a
    // taken name as well.
    if (link(from.c_str(), to.c_str()) == 0) {
      unlink(from.c_str());
      return name;
    }
    if (errno != EEXIST) return std::nullopt;
  }
  errno = EEXIST;
  return std::nullopt;
}

// One attachment on its way into the inbound.
struct Received {
  std::string wanted;  // the name it asked for, reduced
  std::string temp;    // hidden name while it is written
  std::string placed;  // its name once renamed
  std::int64_t size = 0;
};

// What a leaf part is to the receiver.
struct Candidate {
  GMimePart* part = nullptr;
  bool unterminated = false;  // the multipart around it never closed
};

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
  std::vector<Candidate> attachments;
  std::set<GMimeObject*> unterminated;
  int embedded_messages = 0;
};

bool IsAttachment(GMimePart* part) {
  if (g_mime_part_get_filename(part) != nullptr) return true;
  const char* disposition = g_mime_object_get_disposition(GMIME_OBJECT(part));
  if (disposition != nullptr && g_ascii_strcasecmp(disposition, "attachment") == 0) return true;
  // Text without a name is the mail's own text; any other content is a file.
  GMimeContentType* type = g_mime_object_get_content_type(GMIME_OBJECT(part));
  return type == nullptr || !g_mime_content_type_is_type(type, "text", "*");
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
    ++walk->embedded_messages;
    return;
  }
  if (GMIME_IS_PART(object) && IsAttachment(GMIME_PART(object)))
    walk->attachments.push_back({GMIME_PART(object), false});
}

// The address in From: (the first mailbox, also inside a group), or "".
std::string SenderAddress(GMimeMessage* message) {
  InternetAddressList* list = g_mime_message_get_from(message);
  while (list != nullptr && internet_address_list_length(list) > 0) {
    InternetAddress* address = internet_address_list_get_address(list, 0);
    if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
      const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
      return addr != nullptr ? addr : "";
    }
    if (!INTERNET_ADDRESS_IS_GROUP(address)) break;
    list = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address));
  }
  return "";
}

std::string Trimmed(const std::string& text) {
  const std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

bool IsBase64Character(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}

class MailReceiver {
 public:
  MailReceiver(const TReceiveSettings& settings, const TReceiveLog& log)
      : settings_(settings),
        log_(log),
        inbound_(WithSlash(ResolvePath(settings.inbound_dir))),
        refused_(settings.refused_dir.empty() ? "" : WithSlash(ResolvePath(settings.refused_dir))) {}

  const std::string& inbound() const { return inbound_; }

  // Takes the mail in the file open at `fd` (seekable, read from its start).
  int Take(int fd) {
    InitGMime();
    mail_fd_ = fd;
    if (lseek(fd, 0, SEEK_SET) != 0) return TryLater("Could not read the mail", errno);

    GPointer<GMimeStream> stream(g_mime_stream_fs_new(fd));
    g_mime_stream_fs_set_owner(GMIME_STREAM_FS(stream.get()), FALSE);
    GPointer<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_persist_stream(parser.get(), TRUE);
    GMimeParserOptions* options = g_mime_parser_options_new();
    GPointer<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), options));
    g_mime_parser_options_free(options);
    if (!message) {
      log_("-- Input is not a mail, not taken");
      return kReceiveNotAMail;
    }

    sender_ = SenderAddress(message.get());
    if (!FromRedirectedAddress()) {
      log_("-- Mail from " + Printable(sender_) + " is not from a redirected address, not taken");
      return KeepRefused();
    }

    PartWalk walk;
    g_mime_message_foreach(message.get(), VisitPart, &walk);
    for (Candidate& candidate : walk.attachments)
      candidate.unterminated = walk.unterminated.count(GMIME_OBJECT(candidate.part)) != 0;
    bool keep = false;
    if (walk.embedded_messages > 0) {
      log_("-- Mail from " + Printable(sender_) + " holds " + std::to_string(walk.embedded_messages) +
           " attached mail(s), not taken");
      keep = true;
    }
    if (walk.attachments.empty()) {
      if (!keep) log_("-- Mail from " + Printable(sender_) + " has no attachment, not taken");
      return KeepRefused();
    }

    log_("-- Mail from " + Printable(sender_) + " with " + std::to_string(walk.attachments.size()) + " attachment(s)");
    for (const Candidate& candidate : walk.attachments) {
      const int status = WriteAttachment(candidate, &keep);
      if (status != kReceiveHandled) return status;
    }
    if (keep) {
      const int status = KeepRefused();
      if (status != kReceiveHandled) {
        RemoveTemporaries();
        return status;
      }
    }
    return PlaceAll();
  }

  // Copies a descriptor that cannot seek into an unnamed file in the inbound
  // and takes the mail from there.
  int TakeSpooled(int input) {
    std::string name;
    FileDescriptor spool(CreateHiddenFile(inbound_, &name));
    if (spool.get() < 0) return TryLater("Could not write into the inbound " + inbound_, errno);
    unlink((inbound_ + name).c_str());
    std::vector<char> block(kBlock);
    for (;;) {
      const ssize_t got = read(input, block.data(), block.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return TryLater("Could not read the mail", errno);
      if (got == 0) break;
      if (!WriteAll(spool.get(), std::string_view(block.data(), static_cast<std::size_t>(got))))
        return TryLater("Could not write into the inbound " + inbound_, errno);
    }
    return Take(spool.get());
  }

 private:
  bool FromRedirectedAddress() const {
    if (sender_.empty()) return false;
    for (const std::string& address : settings_.sender_addresses)
      if (EqualIgnoringCase(Trimmed(address), sender_)) return true;
    return false;
  }

  int TryLater(const std::string& what, int error) {
    log_("-- " + what + ": " + ErrorText(error) + ", mail left for a later try");
    return kReceiveTryLater;
  }

  // Fails the mail after a write into the inbound went wrong.
  int InboundFailed(int error) {
    RemoveTemporaries();
    return TryLater("Could not write into the inbound " + inbound_, error);
  }

  void RemoveTemporaries() {
    for (const Received& file : files_)
      if (!file.temp.empty()) unlink((inbound_ + file.temp).c_str());
    files_.clear();
  }

  // Decodes one attachment into a hidden file of the inbound.
  int WriteAttachment(const Candidate& candidate, bool* keep) {
    Received file;
    const char* filename = g_mime_part_get_filename(candidate.part);
    file.wanted = SanitiseInboundName(filename != nullptr ? filename : "");
    if (file.wanted.empty()) {
      static std::uint32_t generated =
          static_cast<std::uint32_t>(std::time(nullptr)) ^ (static_cast<std::uint32_t>(getpid()) << 16);
      file.wanted = GeneratedInboundName(generated++);
    }
    FileDescriptor out(CreateHiddenFile(inbound_, &file.temp));
    if (out.get() < 0) return InboundFailed(errno);
    files_.push_back(file);
    Received& entry = files_.back();

    GMimeDataWrapper* content = g_mime_part_get_content(candidate.part);
    GMimeStream* raw = content != nullptr ? g_mime_data_wrapper_get_stream(content) : nullptr;
    const GMimeContentEncoding encoding =
        content != nullptr ? g_mime_data_wrapper_get_encoding(content) : GMIME_CONTENT_ENCODING_DEFAULT;
    const bool decode = encoding == GMIME_CONTENT_ENCODING_BASE64 ||
                        encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ||
                        encoding == GMIME_CONTENT_ENCODING_UUENCODE;
    GMimeEncoding state;
    g_mime_encoding_init_decode(&state, encoding);
    std::vector<char> in(kBlock);
    std::vector<char> decoded(g_mime_encoding_outlen(&state, kBlock) + 64);
    std::uint64_t base64_characters = 0;
    if (raw != nullptr && g_mime_stream_reset(raw) != 0) return InboundFailed(EIO);
    // A window onto the mail reports its end as an error: ask first.
    while (raw != nullptr && !g_mime_stream_eos(raw)) {
      const ssize_t got = g_mime_stream_read(raw, in.data(), in.size());
      if (got < 0 && g_mime_stream_eos(raw)) break;
      if (got < 0) return InboundFailed(EIO);
      if (got == 0) break;
      const std::size_t count = static_cast<std::size_t>(got);
      if (encoding == GMIME_CONTENT_ENCODING_BASE64)
        base64_characters += static_cast<std::uint64_t>(std::count_if(
            in.begin(), in.begin() + got, [](char c) { return IsBase64Character(static_cast<unsigned char>(c)); }));
      const char* bytes = in.data();
      std::size_t size = count;
      if (decode) {
        size = g_mime_encoding_step(&state, in.data(), count, decoded.data());
        bytes = decoded.data();
      }
      if (!WriteAll(out.get(), std::string_view(bytes, size))) return InboundFailed(errno);
      entry.size += static_cast<std::int64_t>(size);
    }
    if (decode) {
      const std::size_t size = g_mime_encoding_flush(&state, nullptr, 0, decoded.data());
      if (!WriteAll(out.get(), std::string_view(decoded.data(), size))) return InboundFailed(errno);
      entry.size += static_cast<std::int64_t>(size);
    }
    if (fsync(out.get()) != 0 || out.Close() != 0) return InboundFailed(errno);

    const bool cut_short = candidate.unterminated || base64_characters % 4 != 0;
    if (cut_short) {
      log_("-- Attachment " + Printable(entry.wanted) + " is cut short, not taken");
      unlink((inbound_ + entry.temp).c_str());
      files_.pop_back();
      *keep = true;
    }
    return kReceiveHandled;
  }

  // Renames every written attachment to its free name. Should a rename fail,
  // the files already renamed go again, so the next try starts clean.
  int PlaceAll() {
    std::vector<std::string> placed;
    for (Received& file : files_) {
      const std::string wanted = file.wanted;
      const std::optional<std::string> name =
          PlaceFile(inbound_, file.temp, [&wanted](unsigned n) { return NthInboundName(wanted, n); });
      if (!name) {
        const int error = errno;
        for (const std::string& done : placed) unlink((inbound_ + done).c_str());
        return InboundFailed(error);
      }
      file.placed = *name;
      file.temp.clear();
      placed.push_back(*name);
    }
    if (!SyncDirectory(inbound_)) {
      const int error = errno;
      for (const std::string& done : placed) unlink((inbound_ + done).c_str());
      files_.clear();
      return TryLater("Could not write into the inbound " + inbound_, error);
    }
    for (const Received& file : files_) {
      std::string line = "-- Received " + Printable(file.placed);
      if (file.placed != file.wanted) line += " (sent as " + Printable(file.wanted) + ", a file of that name exists)";
      log_(line + ", " + std::to_string(file.size) + " bytes");
    }
    files_.clear();
    return kReceiveHandled;
  }

  // Keeps the whole mail as one file in the refused-mail directory.
  int KeepRefused() {
    if (refused_.empty()) {
      log_("--   Mail not kept: no REFUSEDMAIL directory set");
      return kReceiveHandled;
    }
    const auto failed = [this](int error) {
      return TryLater("Could not keep the mail in " + refused_, error);
    };
    std::string temp;
    FileDescriptor out(CreateHiddenFile(refused_, &temp));
    if (out.get() < 0) return failed(errno);
    const std::string temp_path = refused_ + temp;
    const auto discard = [&](int error) {
      unlink(temp_path.c_str());
      return failed(error);
    };
    std::vector<char> block(kBlock);
    for (off_t at = 0;;) {
      const ssize_t got = pread(mail_fd_, block.data(), block.size(), at);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return discard(errno);
      if (got == 0) break;
      if (!WriteAll(out.get(), std::string_view(block.data(), static_cast<std::size_t>(got)))) return discard(errno);
      at += got;
    }
    if (fsync(out.get()) != 0 || out.Close() != 0) return discard(errno);

    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = stamp;
    const std::optional<std::string> name = PlaceFile(refused_, temp, [&base](unsigned n) {
      return n == 0 ? base + ".eml" : base + "-" + std::to_string(n) + ".eml";
    });
    if (!name) return discard(errno);
    if (!SyncDirectory(refused_)) {
      const int error = errno;
      unlink((refused_ + *name).c_str());
      return failed(error);
    }
    log_("--   Mail kept as " + refused_ + *name);
    return kReceiveHandled;
  }

  const TReceiveSettings& settings_;
  const TReceiveLog& log_;
  const std::string inbound_;
  const std::string refused_;
  int mail_fd_ = -1;
  std::string sender_;
  std::vector<Received> files_;
};

}  // namespace

int ReceiveMail(int input_fd, const TReceiveSettings& settings, const TReceiveLog& log) {
  MailReceiver receiver(settings, log);
  struct stat info {};
  if (fstat(input_fd, &info) == 0 && S_ISREG(info.st_mode) && lseek(input_fd, 0, SEEK_CUR) == 0)
    return receiver.Take(input_fd);
  return receiver.TakeSpooled(input_fd);
}

int ReceiveMaildir(const std::string& maildir, const TReceiveSettings& settings, const TReceiveLog& log) {
  const std::string root = WithSlash(ResolvePath(maildir));
  const std::string fresh = root + "new/";
  const std::string seen = root + "cur/";
  std::vector<std::string> names;
  DIR* dir = opendir(fresh.c_str());
  if (dir == nullptr) {
    log("-- Maildir " + root + " cannot be read: " + ErrorText(errno));
    return kReceiveTryLater;
  }
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    struct stat info {};
    if (stat((fresh + entry->d_name).c_str(), &info) == 0 && S_ISREG(info.st_mode)) names.emplace_back(entry->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());

  for (const std::string& name : names) {
    log("-- Maildir mail " + Printable(name));
    FileDescriptor mail(open((fresh + name).c_str(), O_RDONLY | O_CLOEXEC));
    if (mail.get() < 0) {
      log("-- Could not read the mail: " + ErrorText(errno) + ", mail left for a later try");
      return kReceiveTryLater;
    }
    MailReceiver receiver(settings, log);
    if (receiver.Take(mail.get()) == kReceiveTryLater) return kReceiveTryLater;
    // Handled (a mail that is not one stays in cur/ as well, where it can be
    // looked at): the Maildir way of saying so is its place in cur/ with the
    // "seen" flag.
    const std::string done = name.find(":2,") == std::string::npos ? name + ":2,S" : name;
    if (rename((fresh + name).c_str(), (seen + done).c_str()) != 0) {
      log("-- Could not move the mail to " + seen + ": " + ErrorText(errno));
      return kReceiveTryLater;
    }
  }
  return kReceiveHandled;
}
