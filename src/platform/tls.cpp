#include "platform/tls.h"

#include "platform/openssl_loader.h"

TlsLayer::~TlsLayer() = default;

bool TlsLayer::Start(int fd, const std::string& host, const std::string& ca_file) {
  if (session_ == nullptr) {
    const OpenSslFunctions* openssl = LoadOpenSsl(&reason_);
    if (openssl == nullptr) {
      reason_ = "cannot set up TLS: " + reason_;
      return false;
    }
    session_.reset(openssl->new_tls_session());
  }
  return session_->Start(fd, host, ca_file);
}

TlsStatus TlsLayer::Handshake() { return session_ != nullptr ? session_->Handshake() : TlsStatus::kFailed; }

TlsStatus TlsLayer::Read(char* buffer, std::size_t length, std::size_t& count) {
  count = 0;
  return session_ != nullptr ? session_->Read(buffer, length, count) : TlsStatus::kFailed;
}

TlsStatus TlsLayer::Write(const char* data, std::size_t length, std::size_t& count) {
  count = 0;
  return session_ != nullptr ? session_->Write(data, length, count) : TlsStatus::kFailed;
}

bool TlsLayer::HasBufferedInput() const { return session_ != nullptr && session_->HasBufferedInput(); }

void TlsLayer::Shutdown() {
  if (session_ != nullptr) session_->Shutdown();
}

std::string TlsLayer::Description() const { return session_ != nullptr ? session_->Description() : ""; }
