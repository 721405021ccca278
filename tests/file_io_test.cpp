#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>

#include "platform/file_io.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace {

TEST(ReplaceFile, NewContentWithItsModeAndNoTemporaryLeft) {
  TempDir dir;
  dir.Write("record", "old");
  const Replacement replacement = ReplaceFile(dir / "record", dir / "record.tmp", "new", 0600);
  EXPECT_TRUE(replacement.ok());
  EXPECT_EQ(dir.Read("record"), "new");
  struct stat info {};
  ASSERT_EQ(stat((dir / "record").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(EntryNames(dir.path()), std::vector<std::string>{"record"});
}

TEST(ReplaceFile, FailureKeepsTheOldFileRemovesTheTemporaryAndSaysWhy) {
  TempDir dir;
  dir.Write("target/inside", "kept");
  const Replacement over_directory = ReplaceFile(dir / "target", dir / "target.new", "text", 0644);
  EXPECT_FALSE(over_directory.replaced);
  EXPECT_EQ(over_directory.error, EISDIR);
  EXPECT_EQ(dir.Read("target/inside"), "kept");
  EXPECT_FALSE(dir.Exists("target.new"));

  const Replacement no_directory = ReplaceFile(dir / "gone/file", dir / "gone/file.new", "text", 0644);
  EXPECT_FALSE(no_directory.replaced);
  EXPECT_EQ(no_directory.error, ENOENT);

  FileDescriptor closed;
  EXPECT_EQ(ReplaceFileFrom(closed, dir / "x.new", dir / "x", "text").error, EBADF);
}

}  // namespace
