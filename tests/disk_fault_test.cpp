// Writes that fail while the outbound is cleaned up: the flow file's
// journal on a full file system, and the journal, the rewrite and the header
// write-back cut short by the kernel (a file-size limit makes a write stop
// part-way, as a failing disk does). Whatever fails, the old flow file and
// the old message stay exactly as they were; a file is deleted only once
// its line's record is whole in the journal, which the next run applies.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "delivery/bookkeeping.h"
#include "outbound/flow_journal.h"
#include "platform/files.h"
#include "support/mail_fixture.h"

namespace {

class DiskFaultTest : public ::testing::Test, public MailFixture {
 protected:
  DiskFaultTest() {
    AddRedirect("2:236/100.0", "node100@example.net", "Node Hundred");
    session->Delivery.ContentComplete = true;
  }

  std::string Upper(const std::string& name) const { return UpperCase(dir / name); }

  // Runs FinishMessage in a child process whose files may not grow beyond
  // `limit` bytes (a write past it stops short, then fails); returns the
  // child's log lines.
  std::string FinishUnderSizeLimit(rlim_t limit) {
    return FinishInChild([limit] {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit rl{limit, limit};
      setrlimit(RLIMIT_FSIZE, &rl);
    });
  }

  // Runs FinishMessage in a child process set up by `prepare`; returns the
  // child's log lines.
  std::string FinishInChild(const std::function<void()>& prepare) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(out[0]);
      prepare();
      FinishMessage(session->Bookkeeping(), session->Delivery);
      const std::string log = front.Joined();
      if (write(out[1], log.data(), log.size()) < 0) _exit(2);
      _exit(0);
    }
    close(out[1]);
    std::string log;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(out[0], buffer, sizeof buffer)) > 0) log.append(buffer, static_cast<size_t>(got));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return log;
  }

  // A flow file of several long lines whose first names `file`.
  std::string LongFlowFile(const std::string& file) const {
    return "^" + dir / file + "\r\n" + dir / std::string(60, 'b') + "\r\n#" + dir / std::string(60, 'c') + "\r\n";
  }
};

TEST_F(DiskFaultTest, JournalOrRewriteCutShortLeavesTheFlowFile) {
  struct Case {
    rlim_t limit;
    bool recorded;  // the journal's record went in whole
    std::string logged;
  };
  for (const Case& c : {Case{20, false, "-- Could not write the journal "},
                        Case{80, true, "-- Could not rewrite flowfile " + dir / "out/00EC0064.FLO: File too large"}}) {
    SCOPED_TRACE(c.limit);
    // The child that finished the last case changed only its own list.
    for (int k = 1; k <= list.Count(); ++k) list.Entry(k).Status = TSendStatus::kDone;
    dir.Write("out/f.zip", "f");
    const std::string flow = LongFlowFile("out/f.zip");
    dir.Write("out/00EC0064.FLO", flow);
    StartMessage({AddEntry(TSendKind::kFlowFile, Upper("out/f.zip"), Upper("out/00EC0064.FLO"), true)});

    const std::string log_text = FinishUnderSizeLimit(c.limit);
    EXPECT_EQ(dir.Read("out/00EC0064.FLO"), flow);
    EXPECT_EQ(dir.Exists("out/f.zip"), !c.recorded) << log_text;
    EXPECT_FALSE(dir.Exists("out/00EC0064.NEW"));
    EXPECT_NE(log_text.find(c.logged), std::string::npos) << log_text;

    // The next run applies what the journal holds whole, and only that.
    std::vector<FoundFile> files;
    FindFiles(kAbsoluteName, dir / "out/00EC0064.*", &files);
    TFlowJournals next_run;
    next_run.RecoverNode(kAbsoluteName, dir / "out/00EC0064", files, {}, log);
    EXPECT_EQ(dir.Read("out/00EC0064.FLO"), c.recorded ? flow.substr(flow.find('\n') + 1) : flow);
    EXPECT_FALSE(dir.Exists("out/00EC0064.FLJ"));
  }
}

TEST_F(DiskFaultTest, HeaderWriteCutShortLeavesTheMessageAsItWas) {
  dir.Write("out/a.zip", "a");
  dir.Write("out/b.zip", "b");
  const std::string subject = dir / "out/a.zip " + dir / "out/b.zip";
  ASSERT_LT(subject.size(), 72u);
  dir.Write("netmail/2.MSG", StoredMessage(subject, 0x0190, "Two files\r"));
  dir.Write("netmail/3.MSG", StoredMessage("Hi", 0x0100, "text\r"));
  const std::string attach_before = dir.Read("netmail/2.MSG");
  const std::string text_before = dir.Read("netmail/3.MSG");
  // Limits inside the subject, inside the attribute word, and before it.
  for (rlim_t limit : {100, 187, 150}) {
    SCOPED_TRACE(limit);
    StartMessage({AddEntry(TSendKind::kAttach, Upper("out/a.zip"), Upper("netmail/2.MSG"))});
    FinishUnderSizeLimit(limit);
    EXPECT_EQ(dir.Read("netmail/2.MSG"), attach_before);

    StartMessage({AddEntry(TSendKind::kMsgText, Upper("netmail/3.MSG"))});
    const std::string log = FinishUnderSizeLimit(limit);
    EXPECT_EQ(dir.Read("netmail/3.MSG"), text_before);
    EXPECT_NE(log.find("-- Could not write the header of " + Upper("netmail/3.MSG")), std::string::npos) << log;
  }
  EXPECT_TRUE(dir.Exists("out/a.zip"));
}

// A file that the run may not delete (a directory without write permission,
// as a user for whom that holds even when the test runs as root): the
// mail's flow-file line and the subject that named the file stay, and the
// entries stay queued.
TEST_F(DiskFaultTest, FileThatCannotBeDeletedKeepsItsLineAndSubject) {
  dir.Write("area/k.zip", "k");
  const std::string flow = "^" + dir / "area/k.zip\r\nOTHER\r\n";
  dir.Write("out/00EC0064.FLO", flow);
  dir.Write("netmail/2.MSG", StoredMessage(dir / "area/k.zip", 0x0110, "Attach\r"));
  const std::string message = dir.Read("netmail/2.MSG");
  for (const char* writable : {"", "out", "netmail", "netmail/2.MSG", "out/00EC0064.FLO"}) {
    chmod((dir / writable).c_str(), 0777);
  }
  chmod((dir / "area").c_str(), 0555);
  const int line = AddEntry(TSendKind::kFlowFile, dir / "area/k.zip", Upper("out/00EC0064.FLO"), true);
  const int attach = AddEntry(TSendKind::kAttach, dir / "area/k.zip", dir / "netmail/2.MSG", true, 1);
  StartMessage({line, attach});
  const std::string log = FinishInChild([] {
    constexpr uid_t kNobody = 65534;
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(3);
  });
  EXPECT_NE(log.find("-- Could not delete " + dir / "area/k.zip: Permission denied"), std::string::npos) << log;
  EXPECT_NE(log.find("-- " + dir / "area/k.zip stays queued"), std::string::npos) << log;
  EXPECT_EQ(dir.Read("out/00EC0064.FLO"), flow);
  EXPECT_EQ(dir.Read("netmail/2.MSG"), message);
  EXPECT_TRUE(dir.Exists("area/k.zip"));
  EXPECT_FALSE(dir.Exists("out/00EC0064.FLJ"));
}

// When the last line goes, the flow file is deleted in one step, with no
// empty file renamed into its place first (a crash in between would leave
// that empty file for good): the temporary file is never even made.
TEST_F(DiskFaultTest, LastLineGoesWithoutATemporaryFile) {
  dir.Write("out/f.zip", "f");
  dir.Write("out/00EC0064.FLO", "^" + dir / "out/f.zip\r\n");
  dir.Write("out/00EC0064.NEW/blocker", "");  // a temporary file could not be made
  StartMessage({AddEntry(TSendKind::kFlowFile, Upper("out/f.zip"), Upper("out/00EC0064.FLO"), true)});
  FinishMessage(session->Bookkeeping(), session->Delivery);
  EXPECT_FALSE(dir.Exists("out/00EC0064.FLO"));
  EXPECT_FALSE(dir.Exists("out/f.zip"));
  EXPECT_FALSE(dir.Exists("out/00EC0064.BSY"));
}

// A real full file system: a small tmpfs, filled up before the rewrite.
class FullDiskTest : public DiskFaultTest {
 protected:
  void SetUp() override {
    mount_point_ = dir / "out/";
    dir.Write("out/.keep", "");
    if (mount("braxolin-test", mount_point_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) {
      GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) umount2(mount_point_.c_str(), MNT_DETACH);
  }

  // Fills the file system until a write fails for want of space (far
  // sooner than the bound, which only guards against filling another one).
  void FillUp() {
    const int fd = open((mount_point_ + "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    for (int i = 0; i < 64 && write(fd, block.data(), block.size()) > 0; ++i) {
    }
    EXPECT_EQ(write(fd, block.data(), block.size()), -1);
    EXPECT_EQ(errno, ENOSPC);
    close(fd);
  }

  std::string mount_point_;
  bool mounted_ = false;
};

TEST_F(FullDiskTest, RewriteOnAFullDiskLeavesTheFlowFileAndTheFile) {
  dir.Write("out/f.zip", "f");
  const std::string flow = LongFlowFile("out/f.zip");
  dir.Write("out/00EC0064.FLO", flow);
  dir.Write("out/2.MSG", StoredMessage("Hi", 0x0100, "text\r"));
  FillUp();
  StartMessage({AddEntry(TSendKind::kFlowFile, Upper("out/f.zip"), Upper("out/00EC0064.FLO"), true)});
  FinishMessage(session->Bookkeeping(), session->Delivery);
  EXPECT_EQ(dir.Read("out/00EC0064.FLO"), flow);
  EXPECT_TRUE(dir.Exists("out/f.zip"));
  EXPECT_FALSE(dir.Exists("out/00EC0064.NEW"));
  EXPECT_FALSE(dir.Exists("out/00EC0064.BSY"));
  EXPECT_TRUE(front.HasLine("-- Could not write the journal " + dir / "out/00EC0064.FLJ: No space left on device"))
      << front.Joined();

  // A header written back in place needs no new space: it still works.
  StartMessage({AddEntry(TSendKind::kMsgText, Upper("out/2.MSG"))});
  FinishMessage(session->Bookkeeping(), session->Delivery);
  EXPECT_EQ(StoredAttributes(dir.Read("out/2.MSG")), 0x0108);
}

}  // namespace
