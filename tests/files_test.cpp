#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace {

TEST(ResolvePath, MeetsNamesInAnyLetterCase) {
  TempDir dir;
  dir.Write("outbound/00ec0064.flo", "x");
  dir.Write("OUTBOUND.001/0069002A.OUT", "y");
  const std::string root = dir.path();
  EXPECT_EQ(ResolvePath(kAbsoluteName, root + "OUTBOUND/00EC0064.FLO"), root + "outbound/00ec0064.flo");
  EXPECT_EQ(ResolvePath(kAbsoluteName, root + "outbound.001/0069002a.out"), root + "OUTBOUND.001/0069002A.OUT");
  // Missing components are kept as written, so a new file can be created.
  EXPECT_EQ(ResolvePath(kAbsoluteName, root + "OUTBOUND/00EC0064.NEW"), root + "outbound/00EC0064.NEW");
  EXPECT_EQ(ResolvePath(kAbsoluteName, root + "NOPE/SUB/X"), root + "NOPE/SUB/X");
  // Backslashes separate components too.
  const std::string dos = root.substr(0, root.size() - 1) + "\\OUTBOUND\\00EC0064.FLO";
  EXPECT_EQ(ResolvePath(kAbsoluteName, dos), root + "outbound/00ec0064.flo");
}

// Relative names are looked up under the base that is passed in, never the
// working directory, and stay relative: only the system call sees the base.
TEST(ResolvePath, RelativeNamesAreAnchoredOnTheBase) {
  TempDir dir;
  dir.Write("outbound/00ec0064.flo", "x");
  const std::string base = dir.path();
  EXPECT_EQ(ResolvePath(base, "OUTBOUND/00EC0064.FLO"), "outbound/00ec0064.flo");
  EXPECT_EQ(ResolvePath(base, "OUTBOUND\\00EC0064.NEW"), "outbound/00EC0064.NEW");
  EXPECT_EQ(PathOnDisk(base, "OUTBOUND/00EC0064.FLO"), base + "outbound/00ec0064.flo");
  EXPECT_EQ(AnchoredPath(base.substr(0, base.size() - 1), "a"), base + "a");
  EXPECT_EQ(AnchoredPath(base, "/srv/fido/a"), "/srv/fido/a");
  EXPECT_EQ(AnchoredPath(base, ""), base);
  EXPECT_EQ(AnchoredPath(kAbsoluteName, "a"), "a");

  std::vector<FoundFile> found;
  ASSERT_EQ(FindFiles(base, "OUTBOUND/*.FLO", &found), SearchStatus::kFound);
  EXPECT_EQ(found[0].name, "00ec0064.flo");
  EXPECT_EQ(FindFiles(base, "*.FLO", &found), SearchStatus::kNoMatch);
  EXPECT_EQ(FindFileSize(base, "Outbound/00EC0064.FLO"), 1);
  ASSERT_TRUE(CreateFileExclusively(base, "OUTBOUND/00EC0064.BSY", "1\n"));
  EXPECT_TRUE(dir.Exists("outbound/00EC0064.BSY"));
  ASSERT_TRUE(RenameFile(base, "OUTBOUND/00EC0064.BSY", "OUTBOUND/flag"));
  EXPECT_TRUE(IdentityAt(base, "outbound/FLAG").has_value());
  EXPECT_TRUE(DeleteFile(base, "OUTBOUND/FLAG"));
  EXPECT_FALSE(PlainFileExists(base, "outbound/flag"));
}

TEST(FindFiles, PlainVisibleFilesInNameOrder) {
  TempDir dir;
  dir.Write("net/0002.MSG", "22");
  dir.Write("net/0001.msg", "1");
  dir.Write("net/.hidden.msg", "h");
  dir.Write("net/notes.txt", "t");
  dir.Write("net/sub.msg/inner", "d");
  std::vector<FoundFile> found;
  EXPECT_EQ(FindFiles(kAbsoluteName, dir / "NET/*.MSG", &found), SearchStatus::kFound);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].name, "0001.msg");
  EXPECT_EQ(found[0].size, 1);
  EXPECT_EQ(found[1].name, "0002.MSG");
  EXPECT_EQ(FindFiles(kAbsoluteName, dir / "net/*.PKT", &found), SearchStatus::kNoMatch);
  EXPECT_EQ(FindFiles(kAbsoluteName, dir / "missing/*.MSG", &found), SearchStatus::kNoDirectory);
  EXPECT_EQ(FindFiles(kAbsoluteName, dir / "net/000?.msg", &found), SearchStatus::kFound);
  EXPECT_EQ(found.size(), 2u);
}

TEST(DirectoryListings, SameAnswersWhileListingsAreKept) {
  TempDir dir;
  dir.Write("out/00ec0064.flo", "x");
  dir.Write("out/00EC0064.OUT", "yy");
  dir.Write("out/00EC0065.OUT", "z");
  dir.Write("out/a00ec0064.out", "w");
  DirectoryListings listings;
  std::vector<FoundFile> found;
  ASSERT_EQ(FindFiles(kAbsoluteName, dir / "OUT/00EC0064.*", &found, &listings), SearchStatus::kFound);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].name, "00EC0064.OUT");  // name order, not folded order
  EXPECT_EQ(found[1].name, "00ec0064.flo");
  EXPECT_EQ(FindFiles(kAbsoluteName, dir / "OUT/*.OUT", &found, &listings), SearchStatus::kFound);
  EXPECT_EQ(found.size(), 3u);
  EXPECT_EQ(ResolvePath(kAbsoluteName, dir / "OUT/00EC0064.FLO", &listings), dir / "out/00ec0064.flo");
  EXPECT_EQ(FindFileSize(kAbsoluteName, dir / "OUT/00EC0064.FLO", &listings), 1);

  // A listing is kept until its owner forgets it; calls without listings
  // always read the directory.
  ASSERT_TRUE(RenameFile(kAbsoluteName, dir / "OUT/00EC0064.FLO", dir / "out/00EC0064.HLO"));
  EXPECT_EQ(FindFiles(kAbsoluteName, dir / "OUT/00EC0064.?LO", &found), SearchStatus::kFound);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "00EC0064.HLO");
  EXPECT_EQ(FindFiles(kAbsoluteName, dir / "OUT/00EC0064.H*", &found, &listings), SearchStatus::kNoMatch);
  listings.Forget();
  EXPECT_EQ(FindFiles(kAbsoluteName, dir / "OUT/00EC0064.?LO", &found, &listings), SearchStatus::kFound);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "00EC0064.HLO");
  // A file made through the listings is seen at once.
  ASSERT_TRUE(CreateFileExclusively(kAbsoluteName, dir / "OUT/00EC0064.BSY", "1\n", &listings));
  EXPECT_EQ(FindFiles(kAbsoluteName, dir / "OUT/00EC0064.BSY", &found, &listings), SearchStatus::kFound);
}

TEST(PathParts, NamesAfterTheLastSeparator) {
  EXPECT_EQ(FileNamePart("D:\\FILES\\NODELIST.ZIP"), "NODELIST.ZIP");
  EXPECT_EQ(FileNamePart("/srv/fido/out/00EC0064.OUT"), "00EC0064.OUT");
  EXPECT_EQ(FileNamePart("C:FILE"), "FILE");
  EXPECT_EQ(FileNamePart("plain"), "plain");
  EXPECT_EQ(DirectoryPart("/srv/fido/x.msg"), "/srv/fido/");
}

}  // namespace
