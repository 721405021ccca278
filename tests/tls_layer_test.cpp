// The TLS layer against real TLS servers (Python's ssl module) on 127.0.0.1,
// with certificates made for the test.
#include "platform/tls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "support/tls_server.h"

namespace {

// A connected non-blocking socket to 127.0.0.1:port, closed on destruction.
class TestSocket {
 public:
  explicit TestSocket(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~TestSocket() { close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Repeats `step` while it wants the socket, polling the way it asks; gives
// up after five seconds without progress.
TlsStatus Drive(int fd, const std::function<TlsStatus()>& step) {
  for (;;) {
    const TlsStatus status = step();
    if (status != TlsStatus::kWantRead && status != TlsStatus::kWantWrite) return status;
    pollfd watch{fd, static_cast<short>(status == TlsStatus::kWantRead ? POLLIN : POLLOUT), 0};
    if (poll(&watch, 1, 5000) <= 0) return TlsStatus::kFailed;
  }
}

std::vector<std::string> EchoServer(const std::string& cert, const std::string& key) {
  return {"--kind", "echo", "--tls", "implicit", "--cert", cert, "--key", key};
}

// Sends all of `data`, reading the echo as it comes; returns what came back.
std::string EchoThrough(TlsLayer& tls, int fd, const std::string& data) {
  std::string echoed;
  std::size_t sent = 0;
  char buffer[8192];
  while (echoed.size() < data.size()) {
    bool progress = false;
    if (sent < data.size()) {
      std::size_t count = 0;
      const TlsStatus status = tls.Write(data.data() + sent, data.size() - sent, count);
      if (status == TlsStatus::kFailed || status == TlsStatus::kClosed) break;
      sent += count;
      progress = progress || count > 0;
    }
    for (;;) {
      std::size_t count = 0;
      const TlsStatus status = tls.Read(buffer, sizeof buffer, count);
      if (status != TlsStatus::kDone) break;
      echoed.append(buffer, count);
      progress = true;
    }
    if (!progress) {
      pollfd watch{fd, static_cast<short>(POLLIN | (sent < data.size() ? POLLOUT : 0)), 0};
      if (poll(&watch, 1, 5000) <= 0) break;
    }
  }
  return echoed;
}

TEST(TlsLayer, VerifiedHandshakeCarriesDataBothWays) {
  const TestCertificates& certs = SharedTestCertificates();
  TlsTestServer server(EchoServer(certs.ServerCert(), certs.ServerKey()));
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    TestSocket socket(server.port());
    TlsLayer tls;
    ASSERT_TRUE(tls.Start(socket.fd(), host, certs.CaFile())) << tls.Reason();
    ASSERT_EQ(Drive(socket.fd(), [&] { return tls.Handshake(); }), TlsStatus::kDone) << tls.Reason();
    EXPECT_TRUE(tls.Established());
    EXPECT_NE(tls.Description().find("TLSv1."), std::string::npos) << tls.Description();

    // Far more than one TLS record or socket buffer, so that writes come
    // back partial and wanting, and reads find data buffered in the layer.
    std::string data;
    for (int line = 0; data.size() < 4 * 1024 * 1024; ++line) {
      data += std::to_string(line) + std::string(4000, 'a' + line % 26) + "\r\n";
    }
    EXPECT_EQ(EchoThrough(tls, socket.fd(), data), data);
    tls.Shutdown();
    EXPECT_FALSE(tls.Active());
  }
}

TEST(TlsLayer, CertificateFailuresNameTheReason) {
  const TestCertificates& certs = SharedTestCertificates();
  struct Case {
    std::string cert, key, host, ca_file, reason;
  };
  const Case cases[] = {
      {certs.SelfSignedCert(), certs.SelfSignedKey(), "127.0.0.1", certs.CaFile(),
       "certificate verify failed: self-signed certificate"},
      {certs.OtherNameCert(), certs.OtherNameKey(), "localhost", certs.CaFile(),
       "certificate verify failed: hostname mismatch"},
      {certs.OtherNameCert(), certs.OtherNameKey(), "127.0.0.1", certs.CaFile(),
       "certificate verify failed: IP address mismatch"},
      // The private CA is in no system store.
      {certs.ServerCert(), certs.ServerKey(), "localhost", "", "certificate verify failed: unable to get local issuer"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.reason);
    TlsTestServer server(EchoServer(test.cert, test.key));
    TestSocket socket(server.port());
    TlsLayer tls;
    ASSERT_TRUE(tls.Start(socket.fd(), test.host, test.ca_file)) << tls.Reason();
    EXPECT_EQ(Drive(socket.fd(), [&] { return tls.Handshake(); }), TlsStatus::kFailed);
    EXPECT_EQ(tls.Reason().rfind(test.reason, 0), 0u) << tls.Reason();
    EXPECT_FALSE(tls.Established());
    std::size_t count = 0;
    char byte = 0;
    EXPECT_EQ(tls.Write("x", 1, count), TlsStatus::kFailed);
    EXPECT_EQ(tls.Read(&byte, 1, count), TlsStatus::kFailed);
  }
}

TEST(TlsLayer, UnreadableCaFileFailsBeforeAnyByteIsSent) {
  const TestCertificates& certs = SharedTestCertificates();
  TlsTestServer server(EchoServer(certs.ServerCert(), certs.ServerKey()));
  TestSocket socket(server.port());
  TlsLayer tls;
  EXPECT_FALSE(tls.Start(socket.fd(), "localhost", "/nonexistent/ca.pem"));
  EXPECT_EQ(tls.Reason().rfind("cannot load the CA file /nonexistent/ca.pem", 0), 0u) << tls.Reason();
}

TEST(TlsLayer, PlainTextServerFailsTheHandshake) {
  // A server that speaks no TLS (it greets in plain text) must fail the
  // handshake, never be taken as a plain connection.
  TlsTestServer server({});
  TestSocket socket(server.port());
  TlsLayer tls;
  ASSERT_TRUE(tls.Start(socket.fd(), "localhost", SharedTestCertificates().CaFile()));
  EXPECT_EQ(Drive(socket.fd(), [&] { return tls.Handshake(); }), TlsStatus::kFailed);
  EXPECT_EQ(tls.Reason().rfind("TLS handshake failed: ", 0), 0u) << tls.Reason();
}

}  // namespace
