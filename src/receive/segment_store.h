// Segments of files that came cut into several mails wait in a directory of
// their own, which the tosser does not scan: one subdirectory per set, with
// the set's description and one file per segment held. Once every segment
// is there the file is put together from them in order and the set goes.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "platform/file_io.h"
#include "receive/receive_log.h"

struct TSegmentSet {
  std::string sender;
  std::string file_id;  // what names the set in every one of its mails
  int count = 0;
  std::string name;     // the file's name (as the first segment gave it)
  std::optional<std::uint32_t> file_crc;
};

// How a set whose file was put together and placed is named in the
// journal of placed mails: by its sender, ID and count and the file's
// CRC-32, so that a segment of it that comes late is known. The blank in
// it keeps it apart from every Message-ID.
std::string PlacedSetKey(const TSegmentSet& set, std::uint32_t file_crc);

class SegmentStore {
 public:
  // `directory` as configured: created when missing.
  explicit SegmentStore(const std::string& directory);

  // Opens the set (made when it is new); the stored description wins over
  // the one given. False with errno set when it cannot be read or made, or
  // with `other_id` set when another set (of that file ID) is held under
  // the same name: their segments are never mixed.
  bool Open(TSegmentSet* set, std::string* other_id);
  // A hidden file in the set's directory for a segment's bytes.
  FileDescriptor Stage(std::string* temp);
  // What the set held of a segment before it was kept.
  enum class THeld {
    kNew,      // nothing: the staged file is the segment now
    kSame,     // the same bytes: the staged file went
    kDiffers,  // other bytes: the staged file stays staged
  };
  // Puts the staged file in place as segment `number` unless the set holds
  // that segment already. False with errno.
  bool Keep(int number, const std::string& temp, THeld* held);
  // Drops every segment held and keeps the staged file as segment `number`:
  // a copy with other bytes than those held shows that the set held so far
  // belongs to another file of the same name. False with errno.
  bool StartAgain(int number, const std::string& temp);
  void Discard(const std::string& temp);
  // How many different segments the set holds.
  int Held() const;
  // Claims the complete set for putting it together: the claim holds while
  // the descriptor is open and goes with its process, so that a receive cut
  // off before its file was placed leaves the set to the next one. Not open
  // with errno EWOULDBLOCK when another receive holds it, or another errno.
  FileDescriptor Claim() const;
  // Writes the segments in order into `out_fd`; their CRC-32 and size. False
  // with errno when one cannot be read or written.
  bool Assemble(int out_fd, std::uint32_t* crc, std::int64_t* size) const;
  void RemoveSet();
  // Removes the set that a key of PlacedSetKey names: its file was placed by
  // a receive that was cut off before the set went. Other keys are passed
  // over.
  void RemovePlacedSet(const std::string& key);

  // Removes every set that got no segment for more than `days` days (none
  // when days <= 0), each with a log line.
  void RemoveOldSets(int days, std::time_t now, const TReceiveLog& log);

 private:
  std::string SegmentPath(int number) const;

  std::string directory_;
  std::string set_directory_;
  int count_ = 0;
};
