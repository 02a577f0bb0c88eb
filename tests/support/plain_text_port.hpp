// A loopback port that accepts every connection and answers it in plain text, so that a TLS
// handshake with it fails at once, however busy the machine.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace palvony::testing {

class PlainTextPort {
 public:
  PlainTextPort() {
    m_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(m_socket, 8);
    getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] {
      for (;;) {
        const int client = accept(m_socket, nullptr, nullptr);
        if (client < 0) return;
        static constexpr char kAnswer[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
        (void)!write(client, kAnswer, sizeof kAnswer - 1);
        close(client);
      }
    });
  }
  ~PlainTextPort() {
    shutdown(m_socket, SHUT_RDWR);
    close(m_socket);
    m_thread.join();
  }
  int port() const { return m_port; }

 private:
  int m_socket = -1;
  int m_port = 0;
  std::thread m_thread;
};

}  // namespace palvony::testing
