// One TCP connection to a server, used without ever blocking: connect, send,
// receive, close, and a bounded wait that reports what happened on the socket
// (the notifications the mail session turns into its flags). Received bytes
// are kept in an input buffer until they are taken. IPv6 and TLS live behind
// this seam, so the line routines above it never change for them: once TLS is
// started, Wait drives the handshake, and send and receive go through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/event_wait.h"
#include "platform/net_address.h"
#include "platform/tls.h"

// What one wait saw on the socket.
struct ConnectionEvents {
  bool connected = false;  // a pending connect completed without an error
  bool data = false;       // new bytes were received into the input buffer
  bool closed = false;     // the server closed its side: the stream has ended
  bool secured = false;    // the TLS handshake completed and was verified
  int error = 0;           // errno of a failed connect, receive or send; 0 none

  bool Any() const { return connected || data || closed || secured || error != 0; }
};

class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Creates a non-blocking TCP socket of the address family (AF_INET or
  // AF_INET6), with TCP_NODELAY: writes leave in large blocks already, and
  // a last small one must not wait for the peer's delayed acknowledgement.
  // Returns its descriptor, -1 on failure.
  int Open(int family = AF_INET);
  // Takes over a stream socket that is already connected (a socket pair, or
  // one accepted elsewhere) and makes it non-blocking; from here it is used
  // like a socket whose connect has completed.
  void Adopt(int fd);
  bool IsOpen() const { return fd_ >= 0; }
  // A connect has completed without an error (or the socket was adopted).
  bool Connected() const { return connected_; }
  // The server closed its side: nothing more will arrive.
  bool Ended() const { return end_of_stream_; }
  // The errno of the failure a Wait reported (a connect, a receive, the TLS
  // layer); 0 while there has been none.
  int Error() const { return error_; }

  // Starts connecting to an IPv4 address (network byte order) and a port
  // (host byte order). Returns 0 while the connect is under way (its outcome
  // comes from Wait), otherwise the errno of the failure.
  int BeginConnect(std::uint32_t address, std::uint16_t port);
  // The same for an IPv4 or IPv6 address that already holds its port.
  int BeginConnect(const NetAddress& address);

  // Starts TLS on the connected socket, checking the certificate against
  // `host` and the system's trusted certificates or `ca_file`. Received
  // bytes not taken yet are dropped: nothing the server sent in the clear
  // may pass for encrypted. From here Wait drives the handshake and reports
  // `secured`, or an error with TlsFailed() set. False (and TlsReason())
  // when TLS cannot even be set up.
  bool StartTls(const std::string& host, const std::string& ca_file);
  bool Secure() const { return tls_.Established(); }
  bool TlsFailed() const { return tls_failed_; }
  const std::string& TlsReason() const { return tls_.Reason(); }
  std::string TlsDescription() const { return tls_.Description(); }

  // Blocks until the socket has something to report (the connect finished,
  // data or the end of the stream arrived, read into the input buffer, or,
  // with `want_write`, room to send), or `wait` ends first: the deadline on
  // its steady clock, a wake-up, a stop. With nothing left to watch (no
  // socket, a failed one, a full input buffer) only `wait` ends it. A
  // deadline already passed looks without blocking.
  ConnectionEvents Wait(const EventWait& wait, std::int64_t deadline_ms, bool want_write);

  // Sends what the socket takes now. Returns the count sent, or -1 when it
  // takes nothing now or the connection has failed.
  long Send(const char* data, std::size_t length);

  // Takes up to `length` received bytes. Returns the count taken, 0 when the
  // stream has ended and every byte is taken, -1 when nothing is there yet.
  long Receive(char* buffer, std::size_t length);
  // Received bytes not taken yet.
  std::size_t Pending() const { return input_.size() - input_start_; }

  // Closes the socket (nothing when there is none), after the closing alert
  // of an established TLS layer; pending input is dropped.
  void Close();

 private:
  bool Watchable(bool want_write) const;
  ConnectionEvents Step(const EventWait& wait, std::int64_t deadline_ms, bool want_write);
  ConnectionEvents FinishConnect();
  ConnectionEvents ReadAvailable();
  ConnectionEvents ReadAvailableTls();
  ConnectionEvents StepHandshake(const EventWait& wait, std::int64_t deadline_ms);
  bool InputRoom() const;

  int fd_ = -1;
  bool connecting_ = false;
  bool connected_ = false;
  bool end_of_stream_ = false;
  int error_ = 0;
  bool failed_ = false;  // reset, refused or hung up: nothing more to watch
  std::string input_;
  std::size_t input_start_ = 0;

  TlsLayer tls_;
  bool handshaking_ = false;
  bool tls_wants_write_ = false;  // the layer waits for room to send
  bool tls_failed_ = false;
};
