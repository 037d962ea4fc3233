/*
 * Tests the route parser on fixed text and the port probe against real sockets on the loopback
 * interface. The probe meets a listener that accepts, a port just closed, a malformed address and
 * a listener that no longer answers, so that success, refusal and timeout are each seen.
 */
#include "platform/network.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstring>

namespace velloran::platform {
namespace {

using namespace std::chrono_literals;

TEST(Network, DefaultRouteInterfaces) {
  // /proc/net/route as Linux writes it: tabs, a padded header, hexadecimal little-endian fields.
  const char* table =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT           \n"
      "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0                                    \n"
      "wlan0\t00000000\t0102A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0                                   \n"
      "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00FFFFFF\t0\t0\t0                                    \n"
      "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0                                   \n"
      "broken\n";
  // The second eth0 row counts although its mask is not zero, since only the destination is
  // compared. "broken" has no destination field and is dropped, and the order is that of the
  // table.
  EXPECT_EQ(default_route_interfaces(table), (std::vector<std::string>{"wlan0", "eth0"}));
  EXPECT_EQ(default_route_interfaces("Iface\tDestination\n"), std::vector<std::string>{});
  EXPECT_EQ(default_route_interfaces(""), std::vector<std::string>{});
}

// A listening socket on 127.0.0.1 with a port of the system's choosing.
struct Listener {
  int fd = -1;
  std::uint16_t port = 0;
  explicit Listener(int backlog) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in the address is still zero at bind, which lets the system choose one; getsockname
    // then writes the chosen port back into the same structure.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ADD_FAILURE() << "listener: " << std::strerror(errno);
    }
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
};

// A client connection begun without waiting; true when it completed within `wait`.
bool connect_client(std::uint16_t port, std::vector<int>& fds, std::chrono::milliseconds wait) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // Stored before connecting, so that the caller can close the socket whatever the outcome.
  fds.push_back(fd);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
  pollfd p{fd, POLLOUT, 0};
  return ::poll(&p, 1, static_cast<int>(wait.count())) == 1;
}

TEST(Network, ConnectProbe) {
  Listener open(16);
  EXPECT_TRUE(tcp_accepts("127.0.0.1", open.port, 300ms));

  std::uint16_t closed_port = 0;
  {
    Listener gone(1);
    // The port was in use a moment ago and its listener is closed at the end of this block, so a
    // connection to it should be refused.
    closed_port = gone.port;
  }
  EXPECT_FALSE(tcp_accepts("127.0.0.1", closed_port, 300ms)) << "refused";
  EXPECT_FALSE(tcp_accepts("not an address", open.port, 300ms));

  // A listener whose accept queue is full drops new connection requests without an answer:
  // the probe gives up after its time.
  Listener full(0);
  std::vector<int> clients;
  bool filled = false;
  // Each completed client takes a place in the queue, as nothing accepts it. The first that is
  // still waiting after 100 ms shows the queue is full; 64 attempts bound the loop.
  for (int i = 0; i < 64 && !filled; ++i) filled = !connect_client(full.port, clients, 100ms);
  ASSERT_TRUE(filled) << "the accept queue never filled";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(tcp_accepts("127.0.0.1", full.port, 300ms));
  const auto took = std::chrono::steady_clock::now() - start;
  // Slightly under 300 ms, as the probe waits in whole milliseconds, rounded down.
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 3s) << "the probe waits for its own limit, not the system's connect timeout";
  // Closed only after the probe, because the open clients are what keeps the queue full.
  for (int fd : clients) ::close(fd);
}

}  // namespace
}  // namespace velloran::platform
