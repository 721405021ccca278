#include "platform/net_address.h"

#include <arpa/inet.h>

#include <cstring>

NetAddress::NetAddress(std::uint32_t ipv4) {
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  v4->sin_family = AF_INET;
  v4->sin_addr.s_addr = ipv4;
  length = sizeof(sockaddr_in);
}

NetAddress::NetAddress(const sockaddr* address, socklen_t address_length) {
  if (address_length > sizeof storage) return;
  std::memcpy(&storage, address, address_length);
  length = address_length;
}

std::string NetAddress::Text() const {
  char text[INET6_ADDRSTRLEN] = {};
  if (Family() == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr, text, sizeof text);
  } else if (Family() == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr, text, sizeof text);
  }
  return text;
}

std::optional<NetAddress> NumericAddress(const std::string& text) {
  in_addr ipv4{};
  if (inet_pton(AF_INET, text.c_str(), &ipv4) == 1) return NetAddress(ipv4.s_addr);
  sockaddr_in6 ipv6{};
  ipv6.sin6_family = AF_INET6;
  if (inet_pton(AF_INET6, text.c_str(), &ipv6.sin6_addr) != 1) return std::nullopt;
  return NetAddress(reinterpret_cast<const sockaddr*>(&ipv6), sizeof ipv6);
}

NetAddress NetAddress::WithPort(std::uint16_t port) const {
  NetAddress copy = *this;
  if (Family() == AF_INET) reinterpret_cast<sockaddr_in*>(&copy.storage)->sin_port = htons(port);
  if (Family() == AF_INET6) reinterpret_cast<sockaddr_in6*>(&copy.storage)->sin6_port = htons(port);
  return copy;
}
