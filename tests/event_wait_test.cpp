// The run's one wait: descriptors, the wake-up descriptor and a deadline;
// the stop token that ends it; the connection that waits through it.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "platform/connection.h"
#include "platform/event_wait.h"
#include "platform/name_lookup.h"
#include "platform/stop_token.h"
#include "support/test_env.h"

namespace {

constexpr std::int64_t kMinute = 60 * 1000;

TEST(EventWait, EndsAtTheFirstOfReadinessWakeUpStopAndDeadline) {
  TestEnv env;
  StopToken stop;
  const EventWait wait{env, stop};
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  pollfd watch{pipe_fds[0], POLLIN, 0};

  // A deadline that has passed looks without blocking.
  EXPECT_EQ(wait.Until(wait.Now() - 1, &watch, 1), 0);
  ASSERT_EQ(write(pipe_fds[1], "x", 1), 1);
  EXPECT_EQ(wait.Until(wait.Now() + kMinute, &watch, 1), 1);
  EXPECT_NE(watch.revents & POLLIN, 0);
  char byte;
  ASSERT_EQ(read(pipe_fds[0], &byte, 1), 1);

  // A wake-up from another thread ends a wait with nothing ready; it is
  // taken, so the next wait blocks again (here up to a deadline passed).
  std::thread waker([&stop] { stop.Wake(); });
  EXPECT_EQ(wait.Until(wait.Now() + kMinute, &watch, 1), 0);
  waker.join();
  EXPECT_EQ(watch.revents, 0);
  EXPECT_FALSE(stop.Requested());

  // A stop ends the wait, and every later one returns at once.
  std::thread stopper([&stop] { stop.Request(); });
  wait.Until(kNoDeadline, &watch, 1);
  stopper.join();
  EXPECT_TRUE(wait.Stopped());
  EXPECT_EQ(wait.Until(kNoDeadline), 0);
  stop.Clear();
  EXPECT_FALSE(wait.Stopped());
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

TEST(EventWait, BlocksUntilTheDeadlineInOneWait) {
  TestEnv env;
  std::vector<int> timeouts;
  env.poll = [&timeouts](pollfd*, nfds_t, int timeout_ms) {
    timeouts.push_back(timeout_ms);
    return 0;
  };
  std::int64_t now = 1000;
  env.steady_clock = [&now] { return now; };
  StopToken stop;
  EventWait{env, stop}.Until(4500);
  EventWait{env, stop}.Until(kNoDeadline);
  EventWait{env, stop}.Until(999);
  EXPECT_EQ(timeouts, (std::vector<int>{3500, -1, 0}));
}

TEST(NameLookup, AFinishedLookupWakesTheWait) {
  TestEnv env;
  StopToken stop;
  const EventWait wait{env, stop};
  const LookupHandle lookup = StartHostLookup(
      "mail.example.org",
      [](const std::string&, std::vector<NetAddress>& addresses) {
        addresses.emplace_back(0x0100007F);
        return 0;
      },
      stop.WakeDescriptor());
  ASSERT_TRUE(lookup);
  while (!lookup->done.load()) wait.Until(wait.Now() + kMinute);
  EXPECT_EQ(lookup->addresses.size(), 1u);
}

TEST(Connection, SocketsSendSmallWritesAtOnce) {
  for (const int family : {AF_INET, AF_INET6}) {
    Connection connection;
    const int fd = connection.Open(family);
    if (fd < 0 && family == AF_INET6) continue;  // no IPv6 on this machine
    ASSERT_GE(fd, 0);
    int on = 0;
    socklen_t length = sizeof on;
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length), 0);
    EXPECT_NE(on, 0) << family;
  }
}

// A peer that sends far more than is taken is held in the kernel: the input
// buffer stops growing at a small bound, and once taken the rest comes, every
// byte in order.
TEST(Connection, InputBeyondItsBoundWaitsInTheKernel) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  Connection connection;
  connection.Adopt(fds[0]);
  std::string sent(4 << 20, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 4096);
  std::thread peer([&sent, fd = fds[1]] {
    for (std::size_t done = 0; done < sent.size();) {
      const ssize_t put = write(fd, sent.data() + done, sent.size() - done);
      if (put <= 0) break;
      done += static_cast<std::size_t>(put);
    }
    close(fd);
  });
  TestEnv env;
  StopToken stop;
  const EventWait wait{env, stop};
  // Waits until a wait brings nothing more: the buffer is full.
  for (std::size_t before = SIZE_MAX; connection.Pending() != before;) {
    before = connection.Pending();
    connection.Wait(wait, wait.Now() + 200, false);
  }
  EXPECT_GT(connection.Pending(), 0u);
  EXPECT_LT(connection.Pending(), std::size_t{1} << 20);

  std::string received;
  char block[65536];
  for (;;) {
    const long got = connection.Receive(block, sizeof block);
    if (got == 0) break;
    if (got > 0) {
      received.append(block, static_cast<std::size_t>(got));
    } else if (connection.Wait(wait, wait.Now() + kMinute, false).error != 0) {
      break;
    }
  }
  peer.join();
  EXPECT_TRUE(received == sent) << received.size() << " of " << sent.size() << " bytes";
}

}  // namespace
