#include "platform/openssl_tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "platform/files.h"
#include "platform/net_address.h"

namespace {

// A socket BIO that sends with MSG_NOSIGNAL: a server that hangs up while we
// write must end the session with an error, not kill the program by SIGPIPE.
int SocketOf(BIO* bio) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio))); }

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

int SocketWrite(BIO* bio, const char* data, int length) {
  BIO_clear_retry_flags(bio);
  const ssize_t count = send(SocketOf(bio), data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
  if (count < 0 && WouldBlock(errno)) BIO_set_retry_write(bio);
  return static_cast<int>(count);
}

int SocketRead(BIO* bio, char* buffer, int length) {
  BIO_clear_retry_flags(bio);
  const ssize_t count = recv(SocketOf(bio), buffer, static_cast<std::size_t>(length), 0);
  if (count < 0 && WouldBlock(errno)) BIO_set_retry_read(bio);
  return static_cast<int>(count);
}

long SocketControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int SocketCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* SocketMethod() {
  static BIO_METHOD* method = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "braxolin socket");
    BIO_meth_set_write(method, SocketWrite);
    BIO_meth_set_read(method, SocketRead);
    BIO_meth_set_ctrl(method, SocketControl);
    BIO_meth_set_create(method, SocketCreate);
  });
  return method;
}

bool IsAddress(const std::string& host) { return NumericAddress(host).has_value(); }

// The text of the oldest error in OpenSSL's queue, or "" when there is none.
std::string QueuedError() {
  const unsigned long error = ERR_peek_error();
  if (error == 0) return "";
  const char* reason = ERR_reason_error_string(error);
  return reason != nullptr ? reason : "error " + std::to_string(error);
}

// The client on OpenSSL; its calls never block (see platform/tls.h).
class OpenSslTlsSession final : public TlsSession {
 public:
  ~OpenSslTlsSession() override { Shutdown(); }

  bool Start(int fd, const std::string& host, const std::string& ca_file) override;
  bool Active() const override { return ssl_ != nullptr; }
  TlsStatus Handshake() override;
  bool Established() const override { return established_; }
  TlsStatus Read(char* buffer, std::size_t length, std::size_t& count) override;
  TlsStatus Write(const char* data, std::size_t length, std::size_t& count) override;
  bool HasBufferedInput() const override;
  void Shutdown() override;
  const std::string& Reason() const override { return reason_; }
  std::string Description() const override;

 private:
  TlsStatus Judge(int result, const char* during);
  void Fail(std::string reason);

  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  bool established_ = false;
  std::string reason_;
};

void OpenSslTlsSession::Fail(std::string reason) {
  reason_ = std::move(reason);
  ERR_clear_error();
}

bool OpenSslTlsSession::Start(int fd, const std::string& host, const std::string& ca_file) {
  Shutdown();
  reason_.clear();
  ERR_clear_error();
  context_ = SSL_CTX_new(TLS_client_method());
  if (context_ == nullptr) {
    Fail("cannot set up TLS: " + QueuedError());
    return false;
  }
  SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
  SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
  // A server that closes without the closing alert (common after QUIT) ends
  // the stream; SMTP's own framing shows whether anything was cut short.
  SSL_CTX_set_options(context_, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(context_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (ca_file.empty()) {
    if (SSL_CTX_set_default_verify_paths(context_) != 1) {
      Fail("cannot load the system's trusted certificates: " + QueuedError());
      return false;
    }
  } else if (SSL_CTX_load_verify_locations(context_, ResolvePath(kAbsoluteName, ca_file).c_str(), nullptr) != 1) {
    Fail("cannot load the CA file " + ca_file + ": " + QueuedError());
    return false;
  }

  ssl_ = SSL_new(context_);
  BIO* bio = ssl_ != nullptr ? BIO_new(SocketMethod()) : nullptr;
  if (bio == nullptr) {
    Fail("cannot set up TLS: " + QueuedError());
    return false;
  }
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
  SSL_set_bio(ssl_, bio, bio);

  bool named = false;
  if (IsAddress(host)) {
    named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str()) == 1;
  } else if (!host.empty()) {
    SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    named = SSL_set1_host(ssl_, host.c_str()) == 1 && SSL_set_tlsext_host_name(ssl_, host.c_str()) == 1;
  }
  if (!named) {
    // Without a name to check, any trusted certificate would pass.
    Fail("no usable host name to verify the certificate against");
    return false;
  }
  SSL_set_connect_state(ssl_);
  return true;
}

TlsStatus OpenSslTlsSession::Handshake() {
  if (ssl_ == nullptr) return TlsStatus::kFailed;
  if (established_) return TlsStatus::kDone;
  ERR_clear_error();
  const int result = SSL_connect(ssl_);
  if (result == 1) {
    established_ = true;
    return TlsStatus::kDone;
  }
  const TlsStatus status = Judge(result, "TLS handshake");
  if (status == TlsStatus::kClosed) {
    Fail("the server closed the connection during the TLS handshake");
    return TlsStatus::kFailed;
  }
  return status;
}

TlsStatus OpenSslTlsSession::Read(char* buffer, std::size_t length, std::size_t& count) {
  count = 0;
  if (ssl_ == nullptr || !established_) return TlsStatus::kFailed;
  ERR_clear_error();
  const int result = SSL_read_ex(ssl_, buffer, length, &count);
  return result == 1 ? TlsStatus::kDone : Judge(result, "receiving");
}

TlsStatus OpenSslTlsSession::Write(const char* data, std::size_t length, std::size_t& count) {
  count = 0;
  if (ssl_ == nullptr || !established_) return TlsStatus::kFailed;
  ERR_clear_error();
  const int result = SSL_write_ex(ssl_, data, length, &count);
  return result == 1 ? TlsStatus::kDone : Judge(result, "sending");
}

bool OpenSslTlsSession::HasBufferedInput() const { return ssl_ != nullptr && SSL_pending(ssl_) > 0; }

TlsStatus OpenSslTlsSession::Judge(int result, const char* during) {
  const int saved_errno = errno;
  switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_READ:
      return TlsStatus::kWantRead;
    case SSL_ERROR_WANT_WRITE:
      return TlsStatus::kWantWrite;
    case SSL_ERROR_ZERO_RETURN:
      reason_ = "the server closed the connection";
      return TlsStatus::kClosed;
    case SSL_ERROR_SYSCALL: {
      const std::string queued = QueuedError();
      if (!queued.empty()) {
        Fail(std::string(during) + " failed: " + queued);
      } else if (saved_errno != 0) {
        Fail(std::string(during) + " failed: " + std::strerror(saved_errno));
      } else {
        Fail("the server closed the connection");
        established_ = false;
        return TlsStatus::kClosed;
      }
      break;
    }
    default: {
      const long verified = SSL_get_verify_result(ssl_);
      if (!established_ && verified != X509_V_OK) {
        Fail(std::string("certificate verify failed: ") + X509_verify_cert_error_string(verified));
      } else {
        const std::string queued = QueuedError();
        Fail(std::string(during) + " failed: " + (queued.empty() ? "unknown TLS error" : queued));
      }
      break;
    }
  }
  // After a fatal error no closing alert may be sent.
  established_ = false;
  return TlsStatus::kFailed;
}

void OpenSslTlsSession::Shutdown() {
  if (ssl_ != nullptr) {
    if (established_) {
      ERR_clear_error();
      SSL_shutdown(ssl_);
    }
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  if (context_ != nullptr) {
    SSL_CTX_free(context_);
    context_ = nullptr;
  }
  established_ = false;
  ERR_clear_error();
}

std::string OpenSslTlsSession::Description() const {
  if (ssl_ == nullptr || !established_) return "";
  return std::string(SSL_get_version(ssl_)) + " " + SSL_get_cipher_name(ssl_);
}

}  // namespace

TlsSession* NewOpenSslTlsSession() { return new OpenSslTlsSession; }
