// An IPv4 or IPv6 socket address, as the lookups find it and connect uses it.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>

struct NetAddress {
  NetAddress() = default;
  // An IPv4 address in network byte order.
  NetAddress(std::uint32_t ipv4);  // NOLINT: an IPv4 address is a NetAddress
  // Copies an address that getaddrinfo returned.
  NetAddress(const sockaddr* address, socklen_t length);

  int Family() const { return storage.ss_family; }
  bool IsIpv4() const { return Family() == AF_INET; }
  // The address in its usual text form: "192.0.2.7", "2001:db8::1".
  std::string Text() const;
  // The same address with this port (host byte order).
  NetAddress WithPort(std::uint16_t port) const;

  const sockaddr* Raw() const { return reinterpret_cast<const sockaddr*>(&storage); }

  sockaddr_storage storage{};
  socklen_t length = 0;
};

// The address that the text writes in numbers ("192.0.2.7", "2001:db8::1":
// no brackets, port or zone); nothing for a name or anything else.
std::optional<NetAddress> NumericAddress(const std::string& text);
