// The host's network as the MCP settings page needs it: the IPv4 address other devices of the
// local network reach this machine at, and whether something accepts TCP connections on a port.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velloran::platform {

// The interfaces named by the default routes (destination 0.0.0.0, any mask) of a routing
// table in the text form of /proc/net/route, in table order.
std::vector<std::string> default_route_interfaces(std::string_view route_table);

// The first IPv4 address, in the order getifaddrs lists them, of an interface that carries a
// default route (its state is not looked at), in dotted decimal; "127.0.0.1" when there is
// none or the routing table or the address list cannot be read.
std::string lan_ipv4_address();

// Whether a TCP connection to the IPv4 address and port is made within `timeout`: a
// non-blocking connect, then a wait for the socket to become writable. The connection is closed
// at once and nothing is sent. False on any failure (refused, unreachable, the time passing).
bool tcp_accepts(std::string_view ipv4, std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace velloran::platform
