// From HOST to an address and a port: dotted addresses, names, a written
// port, lookups that fail or never finish.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>

#include <chrono>
#include <future>
#include <thread>

#include "smtp/session.h"
#include "smtp/socket_client.h"
#include "platform/name_lookup.h"
#include "support/program_dir.h"

namespace {

NetAddress Ipv6Address(const char* text) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  inet_pton(AF_INET6, text, &address.sin6_addr);
  return NetAddress(reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

// Answers for a few names; everything else is unknown.
int FakeResolver(const std::string& name, std::vector<NetAddress>& addresses) {
  if (name == "mail.example.org") {
    addresses.push_back(htonl(0xC0000207));  // 192.0.2.7
    return 0;
  }
  if (name == "v6.example.org" || name == "2001:db8::25") {
    addresses.push_back(Ipv6Address("2001:db8::25"));
    addresses.push_back(htonl(0xC0000207));
    return 0;
  }
  if (name == "broadcast.example.org") {
    addresses.push_back(0xFFFFFFFF);
    return 0;
  }
  return EAI_NONAME;
}

class SocketClientTest : public ::testing::Test {
 protected:
  SocketClientTest() {
    config.NetTimeout = 1;
    program.env.resolver = FakeResolver;
  }

  // The address and port steps as a session runs them.
  std::vector<std::string> FindServer(TMailSession& session, const std::string& host) {
    program.front.lines.clear();
    config.SmtpHost = host;
    found = ResolveServer(session) && FindServicePort(session);
    return program.front.lines;
  }

  ProgramDirFixture program;
  TConfiguration config;
  TSendList list;
  bool found = false;
};

TEST_F(SocketClientTest, HostBecomesAddressAndPort) {
  struct Case {
    std::string host;
    std::vector<std::string> log;
    bool aborted;
  } cases[] = {
      {"192.0.2.1", {"<- Server IP-address: 192.0.2.1", "<- Opening serviceport 25"}, false},
      {"mail.example.org",
       {"-> Resolving mail.example.org", "<- Server IP-address: 192.0.2.7", "<- Opening serviceport 25"},
       false},
      {"mail.example.org:2525",
       {"-> Resolving mail.example.org:2525", "<- Server IP-address: 192.0.2.7", "<- Opening serviceport 2525"},
       false},
      {"mail.example.org:smtp",
       {"-> Resolving mail.example.org:smtp", "<- Server IP-address: 192.0.2.7",
        "** Invalid port in HOST mail.example.org:smtp"},
       true},
      {"mail.example.org:65536",
       {"-> Resolving mail.example.org:65536", "<- Server IP-address: 192.0.2.7",
        "** Invalid port in HOST mail.example.org:65536"},
       true},
      {"nohost.invalid",
       {"-> Resolving nohost.invalid", "<- Server IP-address: 0.0.0.0", "-- Could not resolve hostname, aborting"},
       true},
      {"broadcast.example.org", {"-> Resolving broadcast.example.org", "<- Server IP-address: 255.255.255.255"}, true},
      {"",
       {"** No HOST given: the SMTP server's name or address is needed", "<- Server IP-address: 0.0.0.0",
        "-- Could not resolve hostname, aborting"},
       true},
      {"v6.example.org:587",
       {"-> Resolving v6.example.org:587", "<- Server IP-address: 2001:db8::25", "<- Opening serviceport 587"},
       false},
      {"[2001:db8::25]:587",
       {"-> Resolving [2001:db8::25]:587", "<- Server IP-address: 2001:db8::25", "<- Opening serviceport 587"},
       false},
      {"2001:db8::25",
       {"-> Resolving 2001:db8::25", "<- Server IP-address: 2001:db8::25", "<- Opening serviceport 25"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    TMailSession session(config, list, program.form->RunLog(), program.front, program.env);
    EXPECT_EQ(FindServer(session, c.host), c.log);
    EXPECT_EQ(!found, c.aborted);
    if (c.host.empty()) {
      EXPECT_FALSE(session.Link.HostLookup) << "no lookup of an empty name";
    }
  }
}

TEST_F(SocketClientTest, ALookupThatNeverEndsTimesOutAndMayFinishLater) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  program.env.resolver = ([released](const std::string&, std::vector<NetAddress>& addresses) {
    released.wait();
    addresses.assign(1000, 0x0100007F);
    return 0;
  });
  LookupHandle lookup;
  {
    TMailSession session(config, list, program.form->RunLog(), program.front, program.env);
    EXPECT_EQ(FindServer(session, "slow.example.org"),
              (std::vector<std::string>{"-> Resolving slow.example.org", "<- Server IP-address: 0.0.0.0",
                                        "-- Could not resolve hostname, aborting"}));
    EXPECT_FALSE(found);
    EXPECT_FALSE(session.Link.HostLookup->done);
    lookup = session.Link.HostLookup;
  }
  // The session is gone; the lookup completes into its own result.
  release.set_value();
  for (int i = 0; i < 500 && !lookup->done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(lookup->done);
  EXPECT_EQ(lookup->addresses.size(), 1000u);
}

TEST_F(SocketClientTest, StopDuringTheLookupEndsItAtOnce) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  program.env.resolver = ([released](const std::string&, std::vector<NetAddress>&) {
    released.wait();
    return 0;
  });
  config.NetTimeout = 600;
  TMailSession session(config, list, program.form->RunLog(), program.front, program.env);
  program.env.on_wait = [&session] { session.Stop.Request(); };
  FindServer(session, "slow.example.org");
  program.env.on_wait = nullptr;
  release.set_value();
  EXPECT_EQ(program.front.lines.back(), "-- Could not resolve hostname, aborting");
}

// An address in HOST is used as it stands: no lookup, the same log lines.
TEST_F(SocketClientTest, AddressesAreNotLookedUp) {
  std::vector<std::string> looked_up;
  program.env.resolver = [&looked_up](const std::string& name, std::vector<NetAddress>& addresses) {
    looked_up.push_back(name);
    return FakeResolver(name, addresses);
  };
  const struct {
    const char* host;
    const char* address;
  } cases[] = {{"192.0.2.1:2525", "192.0.2.1"}, {"[2001:db8::25]:587", "2001:db8::25"}, {"2001:db8::25", "2001:db8::25"}};
  for (const auto& c : cases) {
    TMailSession session(config, list, program.form->RunLog(), program.front, program.env);
    const std::vector<std::string> log = FindServer(session, c.host);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 2),
              (std::vector<std::string>{"-> Resolving " + std::string(c.host),
                                        "<- Server IP-address: " + std::string(c.address)}));
    ASSERT_EQ(session.Link.ServerAddresses.size(), 1u) << c.host;
    EXPECT_EQ(session.Link.ServerAddresses[0].Text(), c.address);
  }
  EXPECT_TRUE(looked_up.empty());
}

// A lookup is waited for in one wait up to NETTIMEOUT, which its end cuts
// short: no passes of a fixed length.
TEST_F(SocketClientTest, TheWaitForALookupEndsWhenItFinishes) {
  config.NetTimeout = 600;
  std::vector<int> timeouts;
  program.env.poll = [&timeouts](pollfd* watch, nfds_t count, int timeout_ms) {
    timeouts.push_back(timeout_ms);
    return poll(watch, count, timeout_ms);
  };
  program.env.resolver = [](const std::string& name, std::vector<NetAddress>& addresses) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return FakeResolver(name, addresses);
  };
  TMailSession session(config, list, program.form->RunLog(), program.front, program.env);
  EXPECT_EQ(FindServer(session, "mail.example.org")[1], "<- Server IP-address: 192.0.2.7");
  for (const int timeout : timeouts) EXPECT_TRUE(timeout == 0 || timeout > 600 * 1000 - 1000) << timeout;
  EXPECT_GE(std::count_if(timeouts.begin(), timeouts.end(), [](int timeout) { return timeout > 0; }), 1);
}

TEST_F(SocketClientTest, HostAndPortParts) {
  EXPECT_EQ(HostPart("mail.example.org:2525"), "mail.example.org");
  EXPECT_EQ(HostPart("mail.example.org"), "mail.example.org");
  EXPECT_EQ(HostPart(":25"), "");
  EXPECT_EQ(PortPart("mail.example.org"), 0);
  EXPECT_EQ(PortPart("a:1"), 1);
  EXPECT_EQ(PortPart("a:65535"), 65535);
  EXPECT_EQ(PortPart("a:"), -1);
  EXPECT_EQ(PortPart("a:0"), -1);
  EXPECT_EQ(PortPart("a:25:26"), -1);
  EXPECT_EQ(PortPart("a:-25"), -1);

  EXPECT_EQ(HostPart("[2001:db8::1]:587"), "2001:db8::1");
  EXPECT_EQ(PortPart("[2001:db8::1]:587"), 587);
  EXPECT_EQ(HostPart("[::1]"), "::1");
  EXPECT_EQ(PortPart("[::1]"), 0);
  EXPECT_EQ(PortPart("[::1]587"), -1);
  EXPECT_EQ(PortPart("[::1]:"), -1);
  EXPECT_EQ(HostPart("2001:db8::1"), "2001:db8::1");
  EXPECT_EQ(PortPart("2001:db8::1"), 0);
  EXPECT_EQ(HostPart("a:25:26"), "a");
}

// The name after HELO/EHLO: the fully qualified one when known, never a
// loopback name when a real one is known.
TEST(LocalHostName, TheBetterOfTheShortAndTheCanonicalName) {
  const struct {
    const char* short_name;
    const char* canonical;
    const char* chosen;
  } cases[] = {
      {"node", "node.example.org", "node.example.org"},
      {"node", "node", "node"},                       // no domain known
      {"node", "", "node"},                           // lookup failed
      {"node", "localhost.localdomain", "node"},      // a loopback alias is no better
      {"localhost", "node.example.org", "node.example.org"},
      {"localhost", "node", "node"},
      {"localhost", "localhost", "localhost"},        // nothing better known
      {"node", "node.example.org.", "node"},          // not a usable greeting name
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BetterLocalHostName(c.short_name, c.canonical), c.chosen) << c.short_name << " / " << c.canonical;
  }
}

TEST_F(SocketClientTest, LocalHostFromTheCanonicalNameOrHeloName) {
  TMailSession session(config, list, program.form->RunLog(), program.front, program.env);
  program.env.canonical_names = [](const std::string&, std::string& canonical) {
    canonical = "fido.example.org";
    return 0;
  };
  EXPECT_TRUE(FindLocalHost(session));
  EXPECT_EQ(session.Dialogue.LocalHost, "fido.example.org");
  config.HeloName = "gate.example.net";
  EXPECT_TRUE(FindLocalHost(session));
  EXPECT_EQ(session.Dialogue.LocalHost, "gate.example.net");
  EXPECT_EQ(program.front.lines.back(), "-- Local host gate.example.net");
}

}  // namespace
