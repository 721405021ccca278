// TLS over a TCP socket that is already connected and non-blocking (OpenSSL,
// in braxolin-tls.so, loaded by the first Start).
// No call ever blocks: each one does what the socket allows now and says
// which way the socket must become ready before it is worth calling again, so
// the caller's poll() waits stay short, stoppable and bounded by its own
// time limit. The server's certificate is verified against the system's trust
// store (or a given CA file) and against the host name the caller dialled.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/tls_session.h"

class TlsLayer {
 public:
  TlsLayer() = default;
  ~TlsLayer();
  TlsLayer(const TlsLayer&) = delete;
  TlsLayer& operator=(const TlsLayer&) = delete;

  // Prepares a client on the descriptor `fd`. `host` is the name (or address)
  // the certificate must be issued for; it is also sent as the server name
  // unless it is an address. `ca_file` names a PEM bundle to trust instead
  // of the system's store; empty for the system's. False, with Reason(),
  // when the layer cannot be set up (an unreadable CA file, or no TLS
  // library, for one).
  bool Start(int fd, const std::string& host, const std::string& ca_file);
  bool Active() const { return session_ != nullptr && session_->Active(); }

  // One step of the handshake; kDone once it is complete and verified.
  TlsStatus Handshake();
  bool Established() const { return session_ != nullptr && session_->Established(); }

  // Decrypts up to `length` bytes into `buffer`; `count` tells how many.
  TlsStatus Read(char* buffer, std::size_t length, std::size_t& count);
  // Encrypts and sends up to `length` bytes; `count` tells how many went.
  // After kWantRead or kWantWrite call again with the same bytes.
  TlsStatus Write(const char* data, std::size_t length, std::size_t& count);
  // Decrypted bytes that wait inside the layer: they are readable although
  // the socket may not say so.
  bool HasBufferedInput() const;

  // Sends the closing alert once if the handshake was complete (without
  // waiting for the server's) and releases the layer. The socket stays open.
  void Shutdown();

  // Why the last step failed, e.g. "certificate verify failed: self-signed
  // certificate". Never holds anything the caller sent.
  const std::string& Reason() const { return session_ != nullptr ? session_->Reason() : reason_; }
  // Protocol and cipher of an established layer, e.g. "TLSv1.3
  // TLS_AES_256_GCM_SHA384".
  std::string Description() const;

 private:
  std::unique_ptr<TlsSession> session_;  // made by the first Start
  std::string reason_;                   // why there is none
};
