// A loopback port that nothing uses at the moment of asking: the kernel's pick for a socket that
// is bound and closed again. A test may listen on it, or use it as a port where nothing answers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace palvony::testing {

// `type` is SOCK_STREAM (TCP) or SOCK_DGRAM (UDP); 0 when no socket could be had.
inline std::uint16_t free_loopback_port(int type = SOCK_STREAM) {
  const int probe = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (probe < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  std::uint16_t port = 0;
  if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(probe);
  return port;
}

}  // namespace palvony::testing
