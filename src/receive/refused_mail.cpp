#include "receive/refused_mail.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <tuple>
#include <vector>

#include "platform/files.h"
#include "receive/receive_log.h"
#include "receive/staging.h"

namespace {

constexpr std::size_t kBlock = 64 * 1024;
// A hidden file of a keeping that was cut off goes after this long.
constexpr std::time_t kStaleSeconds = 3600;

// "YYYYMMDD-HHMMSS" of the local time now.
std::string TimeStamp() {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return stamp;
}

bool CopyMail(int mail_fd, int out_fd) {
  std::vector<char> block(kBlock);
  for (off_t at = 0;;) {
    const ssize_t got = pread(mail_fd, block.data(), block.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!WriteAll(out_fd, std::string_view(block.data(), static_cast<std::size_t>(got)))) return false;
    at += got;
  }
}

struct KeptMail {
  std::int64_t modified;  // nanoseconds
  std::string name;
  std::int64_t size;
  bool operator<(const KeptMail& other) const {
    return std::tie(modified, name) < std::tie(other.modified, other.name);
  }
};

// The kept mails (plain "*.eml" files), oldest first; hidden files of
// keepings cut off an hour ago or more are removed on the way.
std::vector<KeptMail> KeptMails(const std::string& refused_dir) {
  std::vector<KeptMail> mails;
  const std::time_t now = std::time(nullptr);
  for (const std::string& name : EntryNames(refused_dir)) {
    struct stat info {};
    if (lstat((refused_dir + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (name.starts_with(".braxolin-")) {
      if (now - info.st_mtime >= kStaleSeconds) unlink((refused_dir + name).c_str());
    } else if (name.ends_with(".eml")) {
      mails.push_back({static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec, name, info.st_size});
    }
  }
  std::sort(mails.begin(), mails.end());
  return mails;
}

void KeepWithinLimit(const std::string& refused_dir, std::int64_t limit_bytes, const TReceiveLog& log) {
  const std::vector<KeptMail> mails = KeptMails(refused_dir);
  std::int64_t total = 0;
  for (const KeptMail& mail : mails) total += mail.size;
  for (const KeptMail& mail : mails) {
    if (limit_bytes <= 0 || total <= limit_bytes) break;
    if (unlink((refused_dir + mail.name).c_str()) != 0) continue;
    total -= mail.size;
    log("--   Kept mail " + mail.name + " removed (" + std::to_string(mail.size) +
        " bytes): the refused mails are over their limit of " + std::to_string(limit_bytes) + " bytes");
  }
}

}  // namespace

TKept KeepRefusedMail(int mail_fd, const std::string& refused_dir, std::int64_t limit_bytes, const TReceiveLog& log) {
  if (refused_dir.empty()) {
    log("--   Mail not kept: no REFUSEDMAIL directory set");
    return TKept::kNotKept;
  }
  struct stat info {};
  if (limit_bytes > 0 && fstat(mail_fd, &info) == 0 && info.st_size > limit_bytes) {
    log("--   Mail not kept: " + std::to_string(info.st_size) + " bytes, more than the limit of " +
        std::to_string(limit_bytes) + " bytes for refused mails");
    return TKept::kNotKept;
  }
  const auto failed = [&](int error) {
    TryLater(log, "Could not keep the mail in " + refused_dir, error);
    return TKept::kFailed;
  };
  const std::string base = TimeStamp();
  StagedFiles staged(refused_dir, refused_dir);
  FileDescriptor out = staged.Add([base](unsigned n) {
    return n == 0 ? base + ".eml" : base + "-" + std::to_string(n) + ".eml";
  });
  if (!out.open()) return failed(errno);
  if (!CopyMail(mail_fd, out.get()) || fsync(out.get()) != 0 || out.Close() != 0) return failed(errno);
  std::vector<TPlacedFile> placed;
  if (!staged.PlaceAll(&placed)) return failed(errno);
  log("--   Mail kept as " + refused_dir + placed.front().name);
  KeepWithinLimit(refused_dir, limit_bytes, log);
  return TKept::kKept;
}
