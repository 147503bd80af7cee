// What both systems' sockets share: the host-name lookup (inet_pton, then the
// first IPv4 address of getaddrinfo) and a peer's address. Included by each
// side after its own socket headers, which declare these under the same names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

inline bool ResolveIPv4WithSystem(std::string_view host, std::uint32_t* address) {
  const std::string name(host);
  in_addr dotted{};
  if (::inet_pton(AF_INET, name.c_str(), &dotted) == 1) {
    *address = dotted.s_addr;
    return true;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (name.empty() || ::getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0 || !list) {
    return false;
  }
  *address = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(list);
  return true;
}

inline sockaddr_in Ipv4Peer(std::uint32_t address, std::uint16_t port) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = address;
  return peer;
}

}  // namespace platform
