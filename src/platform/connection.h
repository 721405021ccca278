// One TCP connection to a server, used without ever blocking: connect, send,
// receive, close, and a bounded wait that reports what happened on the socket
// (the notifications the mail session turns into its flags). Received bytes
// are kept in an input buffer until they are taken. Encryption and IPv6 belong
// behind this seam, so the line routines above it never change for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What one wait saw on the socket.
struct ConnectionEvents {
  bool connected = false;  // a pending connect completed without an error
  bool data = false;       // new bytes were received into the input buffer
  bool closed = false;     // the server closed its side: the stream has ended
  int error = 0;           // errno of a failed connect, receive or send; 0 none

  bool Any() const { return connected || data || closed || error != 0; }
};

class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Creates a non-blocking TCP socket; returns its descriptor, -1 on failure.
  int Open();
  int Descriptor() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }

  // Starts connecting to an IPv4 address (network byte order) and a port
  // (host byte order). Returns 0 while the connect is under way (its outcome
  // comes from Wait), otherwise the errno of the failure.
  int BeginConnect(std::uint32_t address, std::uint16_t port);

  // Blocks at most `milliseconds` until the socket has something to report:
  // the connect finished, data or the end of the stream arrived (read into
  // the input buffer), or, with `want_write`, room to send. With nothing left
  // to watch (no socket, a failed one, a full input buffer) it just sleeps.
  // A signal ends the wait early.
  ConnectionEvents Wait(int milliseconds, bool want_write);

  // Sends what the socket takes now. Returns the count sent, or -1 when it
  // takes nothing now or the connection has failed.
  long Send(const char* data, std::size_t length);

  // Takes up to `length` received bytes. Returns the count taken, 0 when the
  // stream has ended and every byte is taken, -1 when nothing is there yet.
  long Receive(char* buffer, std::size_t length);
  // Received bytes not taken yet.
  std::size_t Pending() const { return input_.size() - input_start_; }

  // Closes the socket (nothing when there is none); pending input is dropped.
  void Close();

 private:
  bool Watchable(bool want_write) const;
  ConnectionEvents FinishConnect();
  ConnectionEvents ReadAvailable();

  int fd_ = -1;
  bool connecting_ = false;
  bool end_of_stream_ = false;
  bool failed_ = false;  // reset, refused or hung up: nothing more to watch
  std::string input_;
  std::size_t input_start_ = 0;
};
