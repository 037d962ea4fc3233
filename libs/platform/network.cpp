/*
 * Finds the machine's address by joining two system sources, and probes a port with a connect that
 * has a time limit. The routing table says which interfaces carry a default route, and the
 * system's address list then gives the first IPv4 address on one of them.
 */
#include "platform/network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace velloran::platform {

namespace {

// An interface name without its address label ("eth0:1" is eth0).
std::string_view device_of(std::string_view name) { return name.substr(0, name.find(':')); }

}  // namespace

std::vector<std::string> default_route_interfaces(std::string_view route_table) {
  std::vector<std::string> out;
  std::istringstream lines{std::string(route_table)};
  std::string line;
  bool header = true;
  while (std::getline(lines, line)) {
    if (header) {  // "Iface Destination Gateway Flags ..."
      header = false;
      continue;
    }
    std::istringstream fields(line);
    std::string iface, destination;
    // Blank or cut-off rows lack the second field and are skipped.
    if (!(fields >> iface >> destination)) continue;
    // The field is hexadecimal text, so a default route is eight zeros. An interface with several
    // default routes is listed once for each.
    if (destination == "00000000") out.push_back(iface);
  }
  return out;
}

std::string lan_ipv4_address() {
  const std::string fallback = "127.0.0.1";
  std::ifstream in("/proc/net/route");
  if (!in) return fallback;
  std::stringstream table;
  table << in.rdbuf();
  if (in.bad()) return fallback;
  const auto routed = default_route_interfaces(table.str());
  if (routed.empty()) return fallback;

  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return fallback;
  std::string found = fallback;
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // Entries may have no address at all, so the pointer is tested before the family is read.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || a->ifa_name == nullptr) continue;
    const std::string_view device = device_of(a->ifa_name);
    // The address list may use a label such as "eth0:1" where the table has "eth0", hence the
    // comparison by device.
    if (std::find(routed.begin(), routed.end(), device) == routed.end()) continue;
    char text[INET_ADDRSTRLEN];
    const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) != nullptr) {
      found = text;
      break;
    }
  }
  ::freeifaddrs(list);
  return found;
}

bool tcp_accepts(std::string_view ipv4, std::uint16_t port, std::chrono::milliseconds timeout) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // Only dotted decimal is accepted; host names are not looked up.
  if (::inet_pton(AF_INET, std::string(ipv4).c_str(), &addr.sin_addr) != 1) return false;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool connected = false;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0) {
    const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    // Kept at once, because the next system call may overwrite errno.
    const int connect_errno = errno;
    (void)::fcntl(fd, F_SETFL, flags);
    if (rc == 0) {
      connected = true;
    } else if (connect_errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      // A fixed deadline, so that waits interrupted by signals do not add up to more than the
      // timeout.
      const auto deadline = std::chrono::steady_clock::now() + timeout;
      for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Clamped at zero, since a negative value would make poll wait without limit.
        const int n = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (n < 0 && errno == EINTR) continue;
        if (n == 1) {
          int error = 0;
          socklen_t len = sizeof error;
          // Writable only means that the attempt has ended; a refused connection gets here too,
          // and SO_ERROR tells them apart.
          connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
        }
        break;
      }
    }
  }
  ::close(fd);
  return connected;
}

}  // namespace velloran::platform
