#include "platform/connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Input beyond this stays in the kernel until the reader catches up.
constexpr std::size_t kInputLimit = 256 * 1024;
constexpr std::size_t kReceiveChunk = 16 * 1024;

// poll() without descriptors: a sleep that a signal ends early.
void Sleep(int milliseconds) { poll(nullptr, 0, milliseconds); }

}  // namespace

Connection::~Connection() { Close(); }

int Connection::Open() {
  Close();
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  return fd_;
}

int Connection::BeginConnect(std::uint32_t address, std::uint16_t port) {
  if (fd_ < 0) return EBADF;
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  server.sin_addr.s_addr = address;
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0 || errno == EINPROGRESS) {
    // Even an immediate success is reported by the next Wait, as a
    // notification would be.
    connecting_ = true;
    return 0;
  }
  const int error = errno;
  failed_ = true;
  return error;
}

bool Connection::Watchable(bool want_write) const {
  if (fd_ < 0 || failed_) return false;
  return connecting_ || want_write || (!end_of_stream_ && Pending() < kInputLimit);
}

ConnectionEvents Connection::Wait(int milliseconds, bool want_write) {
  if (!Watchable(want_write)) {
    Sleep(milliseconds);
    return {};
  }
  pollfd watch{fd_, 0, 0};
  if (connecting_) {
    watch.events = POLLOUT;
  } else {
    if (!end_of_stream_ && Pending() < kInputLimit) watch.events |= POLLIN;
    if (want_write) watch.events |= POLLOUT;
  }
  if (poll(&watch, 1, milliseconds) <= 0) return {};
  if (connecting_) return FinishConnect();
  if ((watch.revents & (POLLIN | POLLERR | POLLHUP)) == 0) return {};
  const ConnectionEvents events = ReadAvailable();
  // A hang-up that brought nothing to read would be reported again at once:
  // stop watching, so that waits sleep instead of spinning.
  if ((watch.revents & (POLLERR | POLLHUP)) != 0 && !events.Any()) failed_ = true;
  return events;
}

ConnectionEvents Connection::FinishConnect() {
  ConnectionEvents events;
  connecting_ = false;
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error == 0) {
    events.connected = true;
  } else {
    failed_ = true;
    events.error = error;
  }
  return events;
}

ConnectionEvents Connection::ReadAvailable() {
  ConnectionEvents events;
  if (end_of_stream_) {
    // Only a hang-up can be reported now, and nothing more can arrive.
    failed_ = true;
    return events;
  }
  if (input_start_ > 0) {
    input_.erase(0, input_start_);
    input_start_ = 0;
  }
  char chunk[kReceiveChunk];
  while (input_.size() < kInputLimit) {
    const ssize_t count = recv(fd_, chunk, sizeof chunk, 0);
    if (count > 0) {
      input_.append(chunk, static_cast<std::size_t>(count));
      events.data = true;
    } else if (count == 0) {
      end_of_stream_ = true;
      events.closed = true;
      break;
    } else if (errno == EINTR) {
      continue;
    } else {
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        failed_ = true;
        events.error = errno;
      }
      break;
    }
  }
  return events;
}

long Connection::Send(const char* data, std::size_t length) {
  if (fd_ < 0 || failed_ || connecting_) return -1;
  const ssize_t count = send(fd_, data, length, MSG_NOSIGNAL);
  if (count >= 0) return static_cast<long>(count);
  if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) failed_ = true;
  return -1;
}

long Connection::Receive(char* buffer, std::size_t length) {
  const std::size_t count = std::min(length, Pending());
  if (count == 0) return end_of_stream_ ? 0 : -1;
  std::memcpy(buffer, input_.data() + input_start_, count);
  input_start_ += count;
  if (input_start_ == input_.size()) {
    input_.clear();
    input_start_ = 0;
  }
  return static_cast<long>(count);
}

void Connection::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  connecting_ = false;
  end_of_stream_ = false;
  failed_ = false;
  input_.clear();
  input_start_ = 0;
}
