// Taking one mail: who sent it and whether that sender may write into the
// inbound, which of its parts are files, each file decoded into this
// receive's staging, the whole mail refused when one of them came cut
// short, and the files placed in the inbound all together once all are
// complete. Any write that fails, and a stop, removes what this mail wrote
// and asks the mail server to try again later.
#include "receive/receive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>
#include <thread>
#include <vector>

#include "mime/seat_headers.h"
#include "platform/crc32.h"
#include "platform/file_io.h"
#include "platform/files.h"
#include "receive/inbound_names.h"
#include "receive/mail_parts.h"
#include "receive/placed_journal.h"
#include "receive/receive_log.h"
#include "receive/refused_mail.h"
#include "receive/segment_store.h"
#include "receive/staging.h"
#include "receive/stop_signals.h"
#include "receive/uuencode.h"

namespace {

constexpr std::size_t kBlock = 64 * 1024;
// What of a text line is looked at for uuencoded files.
constexpr std::size_t kMaxTextLine = 4096;
const std::string kJournalName = "placed";
// The most parts a mail is parsed with: ten times as many as the biggest
// mails of many small files hold.
constexpr std::size_t kMaxParts = 100000;
// A parsed mail of this many parts or more is freed on a thread while its
// files are placed.
constexpr std::size_t kPartsFreedOnAThread = 64;
// The most sections of uuencoded files cut into several mails that one mail
// may carry. Every section of a file not held yet opens a set in the
// segment directory (about 12 KB on disk each, for a few bytes of text), so
// that without a bound one mail of a few hundred kilobytes fills tens of
// megabytes. An honest sender puts one section in each mail.
constexpr std::size_t kMaxSectionsPerMail = 16;

std::string Trimmed(const std::string& text) {
  const std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

std::string DomainOfAddress(const std::string& address) {
  const std::size_t at = address.rfind('@');
  return at == std::string::npos ? "" : address.substr(at + 1);
}

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// The name a file goes under: its own, reduced, or a made one.
std::string InboundNameFor(const std::string& filename) {
  std::string name = SanitiseInboundName(filename);
  if (name.empty()) {
    static std::uint32_t generated =
        static_cast<std::uint32_t>(std::time(nullptr)) ^ (static_cast<std::uint32_t>(getpid()) << 16);
    name = GeneratedInboundName(generated++);
  }
  return name;
}

// Where segments wait: as configured, by default ".segments" in the inbound.
std::string SegmentDirectory(const TReceiveSettings& settings) {
  return settings.segment_dir.empty() ? DirectoryPath(settings.inbound_dir) + ".segments" : settings.segment_dir;
}

class MailReceiver {
 public:
  MailReceiver(const TReceiveSettings& settings, const TReceiveLog& log)
      : settings_(settings),
        log_(log),
        inbound_(DirectoryPath(settings.inbound_dir)),
        refused_(settings.refused_dir.empty() ? "" : DirectoryPath(settings.refused_dir)),
        segment_dir_(SegmentDirectory(settings)) {}

  ~MailReceiver() {
    staged_.reset();
    if (!stage_dir_.empty()) RetireStagingDirectory(stage_dir_);
  }

  // Readies this receive's staging, placing first what a stopped receive
  // left half placed.
  int Prepare() {
    const std::optional<std::string> root = InboundStagingRoot(inbound_);
    if (!root) return InboundFailed(errno);
    root_ = *root;
    journal_.emplace(root_ + kJournalName, settings_.placed_memory_seconds);
    {
      std::optional<StagingLock> lock = StagingLock::Take(root_);
      if (!lock) return InboundFailed(errno);
      for (const TRolledForward& rolled : TidyStaging(root_, inbound_, Now())) {
        for (const TPlacedFile& file : rolled.placed)
          log_("-- Received " + Printable(file.name) + " (left unplaced by a receive that was cut off)");
        for (const std::string& note : rolled.notes) {
          journal_->Add(note, Now());
          SegmentStore(segment_dir_).RemovePlacedSet(note);
        }
      }
    }
    const std::optional<std::string> directory = CreateStagingDirectory(root_);
    if (!directory) return InboundFailed(errno);
    stage_dir_ = *directory;
    staged_.emplace(stage_dir_, inbound_);
    return kReceiveHandled;
  }

  // Takes the mail in the file open at `fd` (seekable, read from its start).
  int Take(int fd) {
    mail_fd_ = fd;
    if (lseek(fd, 0, SEEK_SET) != 0) return TryLater(log_, "Could not read the mail", errno);
    // A mail of a few megabytes can hold a million empty parts, and
    // parsing it would cost a gigabyte.
    if (DashLinesUpTo(fd, kMaxParts + 1) > kMaxParts) {
      log_("-- Mail of " + std::to_string(kMaxParts) + " parts or more, not taken");
      return KeepRefused();
    }
    GPointer<GMimeMessage> message = ParseMail(fd);
    if (!message) {
      log_("-- Input is not a mail, not taken");
      return kReceiveNotAMail;
    }
    sender_ = MailSender(message.get());
    if (!SenderTrusted(message.get())) return KeepRefused();

    seat_ = ReadSeatHeaders([&message](const char* name) -> std::optional<std::string> {
      const char* value = g_mime_object_get_header(GMIME_OBJECT(message.get()), name);
      return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    });
    if (seat_.Present && !seat_.Usable) {
      log_("-- Mail from " + Printable(sender_.address) + ": " + seat_.Problem + ", not taken");
      return KeepRefused();
    }
    const TMailParts parts = ReadMailParts(message.get());
    bool keep = false;
    if (parts.embedded_messages > 0) {
      log_("-- Mail from " + Printable(sender_.address) + " holds " + std::to_string(parts.embedded_messages) +
           " attached mail(s), not taken");
      keep = true;
    }
    const std::string key = PlacedKey(MailMessageId(message.get()).c_str());
    if (Segmented()) {
      // A segment travels alone, as the one attachment of its mail.
      if (parts.files.size() != 1) {
        log_("-- Mail from " + Printable(sender_.address) + " is segment " + std::to_string(seat_.Headers.Segment) +
             " of " + std::to_string(seat_.Headers.SegmentCount) + " but carries " +
             std::to_string(parts.files.size()) + " attachments, not taken");
        return KeepRefused();
      }
      if (journal_->Contains(key, Now())) return AlreadyPlaced(key);
      const int status = StageSeatSegment(parts.files[0]);
      if (status != kReceiveHandled) return status;
    } else {
      // Counted first: a mail over the bound changes no set.
      std::size_t sections = 0;
      if (const int status = CountSections(parts.texts, &sections); status != kReceiveHandled) return status;
      if (sections > kMaxSectionsPerMail) {
        log_("-- Mail from " + Printable(sender_.address) + " carries more than " +
             std::to_string(kMaxSectionsPerMail) + " sections of uuencoded files, not taken");
        return KeepRefused();
      }
      for (GMimePart* text : parts.texts) {
        const int status = StageUuencoded(text);
        if (status != kReceiveHandled) return status;
      }
      if (parts.files.empty() && uu_pieces_ == 0) {
        if (!keep) log_("-- Mail from " + Printable(sender_.address) + " has no attachment, not taken");
        return KeepRefused();
      }
      if (journal_->Contains(key, Now())) return AlreadyPlaced(key);
      if (!parts.files.empty())
        log_("-- Mail from " + Printable(sender_.address) + " with " + std::to_string(parts.files.size()) +
             " attachment(s)");
      // The headers name the CRC of the one file the mail carries.
      const std::size_t carried = parts.files.size() + uu_pieces_;
      const bool check_crc = seat_.Usable && seat_.FileCrc && carried == 1;
      if (seat_.Usable && seat_.FileCrc && !check_crc)
        log_("--   Ftn-Crc32 names one file but the mail carries " + std::to_string(carried) + ", not checked");
      for (const TFilePart& file : parts.files) {
        const int status = StageFile(file, check_crc);
        if (status != kReceiveHandled) return status;
      }
      if (check_crc && uu_crcs_.size() == 1 && uu_pieces_ == 1 && uu_crcs_[0] != *seat_.FileCrc)
        damaged_ = "its file " + Printable(uu_names_[0]) + " fails its CRC check (Ftn-Crc32 " +
                   Crc32Text(*seat_.FileCrc) + ", got " + Crc32Text(uu_crcs_[0]) + ")";
    }
    if (!damaged_.empty()) return RefuseDamaged();
    if (keep) {
      const int status = KeepRefused();
      if (status != kReceiveHandled) return status;
    }
    // A segment that did not complete its set only waits: nothing is placed
    // and the mail is not noted as placed.
    if (staged_->empty()) return kReceiveHandled;
    // Every part is decoded: the parsed mail, thousands of parts for some,
    // is freed on a thread of its own while the files are flushed and
    // placed. A mail of a few parts is freed here, after placing, in less
    // time than a thread takes to start.
    std::thread free_mail;
    if (parts.files.size() + parts.texts.size() >= kPartsFreedOnAThread) {
      try {
        const StopSignalsHeld held;  // the stop signals go to this thread
        free_mail = std::thread(GObjectUnref(), message.get());
        message.release();
      } catch (const std::system_error&) {
        // No thread to be had: the mail is freed here, after placing.
      }
    }
    const int status = PlaceAll(key);
    if (free_mail.joinable()) free_mail.join();
    return status;
  }

  // Copies a descriptor that cannot seek into an unnamed file in the
  // staging and takes the mail from there.
  int TakeSpooled(int input) {
    FileDescriptor spool(CreateUnnamedFile(stage_dir_));
    if (!spool.open()) return InboundFailed(errno);
    std::vector<char> block(kBlock);
    for (;;) {
      if (ReceiveStopRequested()) return Stopped();
      const ssize_t got = read(input, block.data(), block.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return TryLater(log_, "Could not read the mail", errno);
      if (got == 0) break;
      if (!WriteAll(spool.get(), std::string_view(block.data(), static_cast<std::size_t>(got))))
        return InboundFailed(errno);
    }
    return Take(spool.get());
  }

 private:
  // Whether the mail names one sender that may write into the inbound, as
  // far as the mail server can tell.
  bool SenderTrusted(GMimeMessage* message) {
    const std::string& address = sender_.address;
    if (address.empty() && !sender_.shown.empty()) {
      log_("-- Mail from " + Printable(sender_.shown) + " does not name one sender, not taken");
      return false;
    }
    if (!FromRedirectedAddress()) {
      log_("-- Mail from " + Printable(address) + " is not from a redirected address, not taken");
      return false;
    }
    if (settings_.envelope_sender && !EqualIgnoringCase(Trimmed(*settings_.envelope_sender), address)) {
      log_("-- Mail from " + Printable(address) + " came from " + Printable(*settings_.envelope_sender) +
           " by the envelope, not taken");
      return false;
    }
    if (!settings_.authserv_id.empty() &&
        !AuthenticatedFrom(message, settings_.authserv_id, DomainOfAddress(address))) {
      log_("-- Mail from " + Printable(address) + " is not vouched for by " + Printable(settings_.authserv_id) +
           " (no dmarc=pass or dkim=pass for its domain), not taken");
      return false;
    }
    return true;
  }

  bool FromRedirectedAddress() const {
    if (sender_.address.empty()) return false;
    for (const std::string& address : settings_.sender_addresses)
      if (EqualIgnoringCase(Trimmed(address), sender_.address)) return true;
    return false;
  }

  int InboundFailed(int error) { return TryLater(log_, "Could not write into the inbound " + inbound_, error); }

  int Stopped() {
    staged_->Clear();
    log_("-- Receive stopped, nothing placed, mail left for a later try");
    return kReceiveTryLater;
  }

  int AlreadyPlaced(const std::string& key) {
    log_("-- Mail " + key + " from " + Printable(sender_.address) + " was placed before, not placed again");
    return kReceiveHandled;
  }

  int KeepRefused() {
    return KeepRefusedMail(mail_fd_, refused_, settings_.refused_limit_bytes, log_) == TKept::kFailed
               ? kReceiveTryLater
               : kReceiveHandled;
  }

  // A mail with a file cut short, or one that fails its CRC, is refused
  // whole; when it cannot be kept, the mail server is told that the mail is
  // damaged.
  int RefuseDamaged() {
    staged_->Clear();
    log_("-- Mail from " + Printable(sender_.address) + " has " + damaged_ + ", none of its files taken");
    switch (KeepRefusedMail(mail_fd_, refused_, settings_.refused_limit_bytes, log_)) {
      case TKept::kKept: return kReceiveHandled;
      case TKept::kNotKept: return kReceiveNotAMail;
      case TKept::kFailed: break;
    }
    return kReceiveTryLater;
  }

  bool Segmented() const { return seat_.Usable && seat_.Headers.SegmentCount > 1; }

  // Decodes one attachment into the staging; with `check_crc` it must have
  // the mail's CRC.
  int StageFile(TFilePart file, bool check_crc) {
    file.want_crc = check_crc;
    const std::string wanted = InboundNameFor(file.filename);
    FileDescriptor out = staged_->Add([wanted](unsigned n) { return NthInboundName(wanted, n); });
    if (!out.open()) return InboundFailed(errno);
    const TDecodedPart decoded = DecodeFilePart(file, out.get(), ReceiveStopRequested);
    if (decoded.stopped) return Stopped();
    if (!decoded.written || out.Close() != 0) return InboundFailed(errno);
    if (decoded.cut_short) {
      log_("-- Attachment " + Printable(wanted) + " is cut short, not taken");
      damaged_ = "a file cut short";
    } else if (check_crc && decoded.crc != *seat_.FileCrc) {
      log_("-- Attachment " + Printable(wanted) + " fails its CRC check (Ftn-Crc32 " + Crc32Text(*seat_.FileCrc) +
           ", got " + Crc32Text(decoded.crc) + "), not taken");
      damaged_ = "a file that fails its CRC check";
    }
    sizes_.push_back(decoded.size);
    return kReceiveHandled;
  }

  // A text part decoded into an unnamed file, read from its start; not
  // open when decoding it was stopped (`*status` says so) or failed.
  FileDescriptor DecodedText(GMimePart* text, int* status) {
    FileDescriptor decoded_text(CreateUnnamedFile(stage_dir_));
    if (!decoded_text.open()) {
      *status = InboundFailed(errno);
      return decoded_text;
    }
    const TDecodedPart decoded = DecodeFilePart(TFilePart{text, "", false}, decoded_text.get(), ReceiveStopRequested);
    if (decoded.stopped) *status = Stopped();
    else if (!decoded.written || lseek(decoded_text.get(), 0, SEEK_SET) != 0) *status = InboundFailed(errno);
    else return decoded_text;
    return FileDescriptor();
  }

  // Feeds the lines of the text open at `fd` to the scanner: false when
  // the scanner stopped (`*read_ok` true) or the text could not be read.
  static bool ScanLines(int fd, UuScanner& scanner, bool* read_ok) {
    *read_ok = true;
    std::string line;
    std::string block;
    for (;;) {
      if (!ReadUpTo(fd, block, kBlock)) {
        *read_ok = false;
        return false;
      }
      for (const char c : block) {
        if (c != '\n') {
          // No line that can matter is long; a longer one is kept short.
          if (line.size() < kMaxTextLine) line += c;
          continue;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!scanner.Line(line)) return false;
        line.clear();
      }
      if (block.size() < kBlock) break;
    }
    return line.empty() || scanner.Line(line);
  }

  // How many sections of uuencoded files (with bytes, so that each would
  // be kept) the texts carry, counted up to one over the bound; their bytes
  // are written nowhere.
  int CountSections(const std::vector<GMimePart*>& texts, std::size_t* sections) {
    *sections = 0;
    if (texts.empty()) return kReceiveHandled;
    FileDescriptor sink(open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!sink.open()) return InboundFailed(errno);
    for (GMimePart* text : texts) {
      int status = kReceiveHandled;
      const FileDescriptor decoded_text = DecodedText(text, &status);
      if (!decoded_text.open()) return status;
      UuScanner scanner([&](const TUuPiece& piece) {
        if (piece.section && ++*sections > kMaxSectionsPerMail) {
          errno = E2BIG;
          return -1;
        }
        return sink.get();
      });
      bool read_ok = true;
      if (!ScanLines(decoded_text.get(), scanner, &read_ok) && !read_ok) return InboundFailed(errno);
      if (*sections > kMaxSectionsPerMail) break;
    }
    return kReceiveHandled;
  }

  // The files uuencoded in a text part: whole ones go into the staging, the
  // sections of a file cut into several mails into the segment store. The
  // part is decoded into an unnamed file first and read from there.
  int StageUuencoded(GMimePart* text) {
    int decode_status = kReceiveHandled;
    const FileDescriptor decoded_text = DecodedText(text, &decode_status);
    if (!decoded_text.open()) return decode_status;

    std::optional<SegmentStore> store;
    TSegmentSet set;
    std::string temp;
    FileDescriptor out;
    // What a piece leaves: a whole file staged, or a section kept.
    const auto finish = [&](const TUuPiece& piece) {
      if (!out.open()) return kReceiveHandled;
      if (fsync(out.get()) != 0 || out.Close() != 0) return InboundFailed(errno);
      ++uu_pieces_;
      if (!piece.section) {
        sizes_.push_back(piece.size);
        uu_crcs_.push_back(piece.crc);
        uu_names_.push_back(piece.name);
        if (!piece.complete) {
          log_("-- Uuencoded " + Printable(piece.name) + " has no end line, not taken");
          damaged_ = "a file cut short";
        }
        return kReceiveHandled;
      }
      if (!piece.complete) {
        log_("-- Section " + std::to_string(piece.number) + " of " + std::to_string(piece.count) + " of " +
             Printable(piece.name) + " is cut short, not taken");
        store->Discard(temp);
        damaged_ = "a file cut short";
        return kReceiveHandled;
      }
      return KeepSegment(*store, set, piece.number, temp, std::nullopt, piece.crc);
    };
    UuScanner* scanner_at = nullptr;
    int status = kReceiveHandled;
    bool refused = false;  // a section that cannot be held: the mail is refused
    std::size_t open_piece = 0;  // the piece whose bytes go to `out`
    // A piece is finished when the next one opens, the last one at the end.
    const auto open = [&](const TUuPiece& piece) {
      const std::vector<TUuPiece>& pieces = scanner_at->Pieces();
      if (out.open() && (status = finish(pieces[open_piece])) != kReceiveHandled) {
        errno = EIO;
        return -1;
      }
      open_piece = pieces.size() - 1;
      if (piece.section) {
        set = TSegmentSet{sender_.address, "uuencoded " + piece.name, piece.count, InboundNameFor(piece.name),
                          std::nullopt};
        store.emplace(segment_dir_);
        std::string other_id;
        if (!store->Open(&set, &other_id)) {
          if (!other_id.empty()) {
            NotToldApart(piece.number, set, other_id);
            ++uu_pieces_;    // the mail carries it, and is refused for it
            refused = true;  // the scan stops there
          } else {
            status = SegmentsFailed(errno);
          }
          return -1;
        }
        out = store->Stage(&temp);
        if (!out.open()) status = SegmentsFailed(errno);
      } else {
        const std::string wanted = InboundNameFor(piece.name);
        out = staged_->Add([wanted](unsigned n) { return NthInboundName(wanted, n); });
        if (!out.open()) status = InboundFailed(errno);
      }
      return out.get();
    };
    UuScanner scanner(open);
    scanner_at = &scanner;
    const auto scan_stopped = [&]() {
      if (refused) return kReceiveHandled;
      return status != kReceiveHandled ? status : InboundFailed(errno);
    };
    bool read_ok = true;
    if (!ScanLines(decoded_text.get(), scanner, &read_ok)) return read_ok ? scan_stopped() : InboundFailed(errno);
    if (!out.open()) return kReceiveHandled;
    return finish(scanner.Pieces()[open_piece]);
  }

  // The one attachment of a segment mail goes into the segment store.
  int StageSeatSegment(TFilePart file) {
    file.want_crc = true;
    const TSeatHeaders& headers = seat_.Headers;
    TSegmentSet set{sender_.address, headers.FileId, headers.SegmentCount, InboundNameFor(file.filename),
                    seat_.FileCrc};
    SegmentStore store(segment_dir_);
    std::string other_id;
    if (!store.Open(&set, &other_id)) {
      if (other_id.empty()) return SegmentsFailed(errno);
      NotToldApart(headers.Segment, set, other_id);
      return kReceiveHandled;
    }
    std::string temp;
    FileDescriptor out = store.Stage(&temp);
    if (!out.open()) return SegmentsFailed(errno);
    const TDecodedPart decoded = DecodeFilePart(file, out.get(), ReceiveStopRequested);
    if (decoded.stopped || !decoded.written || fsync(out.get()) != 0 || out.Close() != 0) {
      const int error = errno;
      store.Discard(temp);
      if (decoded.stopped) return Stopped();
      return SegmentsFailed(error);
    }
    if (decoded.cut_short) {
      log_("-- Segment " + std::to_string(headers.Segment) + " of " + std::to_string(headers.SegmentCount) + " of " +
           Printable(set.name) + " is cut short, not taken");
      store.Discard(temp);
      damaged_ = "a file cut short";
      return kReceiveHandled;
    }
    return KeepSegment(store, set, headers.Segment, temp, seat_.SegmentCrc, decoded.crc);
  }

  // A segment whose set shares its directory's name with another set held:
  // the mail is refused.
  void NotToldApart(int number, const TSegmentSet& set, const std::string& other_id) {
    log_("-- Segment " + std::to_string(number) + " of " + std::to_string(set.count) + " of " + Printable(set.name) +
         " cannot be held apart from the set of " + Printable(other_id) + ", not taken");
    damaged_ = "a segment that cannot be held apart from another set";
  }

  // A segment whose bytes are staged in the store: checked and kept once;
  // the one that completes its set has the file put together into the
  // staging.
  int KeepSegment(SegmentStore& store, const TSegmentSet& set, int number, const std::string& temp,
                  std::optional<std::uint32_t> expected_crc, std::uint32_t crc) {
    const std::string which =
        "Segment " + std::to_string(number) + " of " + std::to_string(set.count) + " of " + Printable(set.name);
    if (expected_crc && crc != *expected_crc) {
      log_("-- " + which + " fails its CRC check (Ftn-Seg-Crc32 " + Crc32Text(*expected_crc) + ", got " +
           Crc32Text(crc) + "), not taken");
      store.Discard(temp);
      damaged_ = "a segment that fails its CRC check";
      return kReceiveHandled;
    }
    bool already = false;
    int held = 0;
    FileDescriptor claim;
    {
      // One receive at a time adds segments: only one sees a set complete.
      std::optional<StagingLock> lock = StagingLock::Take(root_);
      if (!lock) return InboundFailed(errno);
      if (set.file_crc && journal_->Contains(PlacedSetKey(set, *set.file_crc), Now())) {
        // A late copy of a segment (its sender never saw the reply): the
        // set it would open again, or one left behind, goes.
        store.RemoveSet();
        log_("-- " + which + " belongs to a set put together and placed before, not held again");
        return kReceiveHandled;
      }
      SegmentStore::THeld before = SegmentStore::THeld::kNew;
      if (!store.Keep(number, temp, &before)) return SegmentsFailed(errno);
      held = store.Held();
      if (before == SegmentStore::THeld::kDiffers && held < set.count) {
        // Put together with the segments held, it would make a file that
        // is neither: the newer copy wins.
        if (!store.StartAgain(number, temp)) return SegmentsFailed(errno);
        log_("-- " + which + " differs from the copy held: the " + std::to_string(held) +
             " segment(s) held are dropped and the set is started again");
        before = SegmentStore::THeld::kNew;
        held = store.Held();
      } else if (before == SegmentStore::THeld::kDiffers) {
        store.Discard(temp);  // a complete set is put together as it stands
      }
      already = before != SegmentStore::THeld::kNew;
      if (held == set.count) {
        claim = store.Claim();
        if (!claim.open() && errno != EWOULDBLOCK) return SegmentsFailed(errno);
      }
    }
    const std::string kept =
        already ? " is held already" : " held, " + std::to_string(held) + " of " + std::to_string(set.count);
    if (held < set.count || !claim.open()) {
      // Incomplete, or complete and being put together by another receive.
      log_("-- " + which + kept + (already ? ", ignored" : ""));
      return kReceiveHandled;
    }
    // Complete and free: this segment completed it, or the receive that did
    // was cut off before its file was placed.
    log_("-- " + which + kept + (already ? "; its set is complete but was not put together, put together now" : ""));
    claims_.push_back(std::move(claim));

    FileDescriptor whole = staged_->Add([name = set.name](unsigned n) { return NthInboundName(name, n); });
    if (!whole.open()) return InboundFailed(errno);
    std::uint32_t whole_crc = 0;
    std::int64_t size = 0;
    if (!store.Assemble(whole.get(), &whole_crc, &size) || fsync(whole.get()) != 0 || whole.Close() != 0)
      return InboundFailed(errno);
    sizes_.push_back(size);
    if (set.file_crc && whole_crc != *set.file_crc) {
      log_("-- " + Printable(set.name) + " put together from " + std::to_string(set.count) +
           " segments fails its CRC check (Ftn-Crc32 " + Crc32Text(*set.file_crc) + ", got " + Crc32Text(whole_crc) +
           "), not placed; its segments removed");
      store.RemoveSet();
      damaged_ = "a file that fails its CRC check";
      return kReceiveHandled;
    }
    log_("-- " + Printable(set.name) + " put together from " + std::to_string(set.count) + " segments");
    complete_sets_.push_back(store);
    // Known by its CRC, the set is noted as placed with the mail; a set
    // without one (sections of a uuencoded file) is not, so that a later
    // file of the same name is never taken for it.
    if (set.file_crc) placed_sets_.push_back(PlacedSetKey(set, whole_crc));
    return kReceiveHandled;
  }

  int SegmentsFailed(int error) {
    return TryLater(log_, "Could not write into the segment directory " + segment_dir_, error);
  }

  // Flushes the staged files, then places them under the lock, with SIGTERM
  // and SIGINT held back, and notes the mail as placed.
  int PlaceAll(const std::string& key) {
    if (!staged_->Flush()) return InboundFailed(errno);
    std::optional<StagingLock> lock = StagingLock::Take(root_);
    if (!lock) return InboundFailed(errno);
    if (journal_->Contains(key, Now())) return AlreadyPlaced(key);
    StopSignalsHeld held;
    if (ReceiveStopRequested()) return Stopped();
    std::vector<TPlacedFile> placed;
    std::vector<std::string> notes = placed_sets_;
    if (!key.empty()) notes.insert(notes.begin(), key);
    if (!staged_->PlaceAll(&placed, stage_dir_ + "plan", notes)) return InboundFailed(errno);
    // A set goes once its file is in the inbound.
    for (SegmentStore& store : complete_sets_) store.RemoveSet();
    for (const std::string& note : notes) {
      if (journal_->Add(note, Now())) continue;
      log_("-- Could not note mail " + key + " as placed: " + ErrorText(errno) + "; a repeat would be placed again");
      break;
    }
    for (std::size_t i = 0; i < placed.size(); ++i) {
      const TPlacedFile& file = placed[i];
      std::string line = "-- Received " + Printable(file.name);
      if (file.name != file.wanted) line += " (sent as " + Printable(file.wanted) + ", a file of that name exists)";
      log_(line + ", " + std::to_string(sizes_[i]) + " bytes");
    }
    return kReceiveHandled;
  }

  const TReceiveSettings& settings_;
  const TReceiveLog& log_;
  const std::string inbound_;
  const std::string refused_;
  const std::string segment_dir_;
  std::string root_;
  std::string stage_dir_;
  std::optional<PlacedJournal> journal_;
  std::optional<StagedFiles> staged_;
  std::vector<std::int64_t> sizes_;  // of the staged files, in order
  int mail_fd_ = -1;
  TSender sender_;
  TSeatReading seat_;
  // Why the mail is refused whole (a file cut short, a CRC that fails);
  // empty while it is not.
  std::string damaged_;
  // Files and sections found uuencoded in the mail's text; the CRC and
  // name of each whole file.
  std::size_t uu_pieces_ = 0;
  std::vector<std::uint32_t> uu_crcs_;
  std::vector<std::string> uu_names_;
  // Sets put together in this mail: removed once their file is placed, and
  // the journal keys of those to note as placed.
  std::vector<SegmentStore> complete_sets_;
  std::vector<std::string> placed_sets_;
  // This receive's claims on the sets it puts together, held to its end.
  std::vector<FileDescriptor> claims_;
};

}  // namespace

int ReceiveMail(int input_fd, const TReceiveSettings& settings, const TReceiveLog& log) {
  SegmentStore(SegmentDirectory(settings)).RemoveOldSets(settings.segment_max_age, std::time(nullptr), log);
  MailReceiver receiver(settings, log);
  if (const int status = receiver.Prepare(); status != kReceiveHandled) return status;
  struct stat info {};
  if (fstat(input_fd, &info) == 0 && S_ISREG(info.st_mode) && lseek(input_fd, 0, SEEK_CUR) == 0)
    return receiver.Take(input_fd);
  return receiver.TakeSpooled(input_fd);
}
