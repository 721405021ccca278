// One TLS client over a connected, non-blocking socket: what platform/tls.h's
// layer drives. The OpenSSL one lives in braxolin-tls.so
// (platform/openssl_library.h).
#pragma once

#include <cstddef>
#include <string>

enum class TlsStatus {
  kDone,       // the call did its work
  kWantRead,   // call again once the socket is readable
  kWantWrite,  // call again once the socket is writable
  kClosed,     // the server ended the TLS stream (or the connection)
  kFailed,     // a failure; Reason() tells which
};

class TlsSession {
 public:
  virtual ~TlsSession() = default;
  // Each call as the same one of TlsLayer.
  virtual bool Start(int fd, const std::string& host, const std::string& ca_file) = 0;
  virtual bool Active() const = 0;
  virtual TlsStatus Handshake() = 0;
  virtual bool Established() const = 0;
  virtual TlsStatus Read(char* buffer, std::size_t length, std::size_t& count) = 0;
  virtual TlsStatus Write(const char* data, std::size_t length, std::size_t& count) = 0;
  virtual bool HasBufferedInput() const = 0;
  virtual void Shutdown() = 0;
  virtual const std::string& Reason() const = 0;
  virtual std::string Description() const = 0;
};
