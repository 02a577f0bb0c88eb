// Load on a relay over real sockets, for the traffic tests and the relay benchmark: a blocking TURN
// client that opens a channel to a peer, a paced sender, and a receiver that keeps each datagram's
// kernel arrival time, so that what arrives is measured where it arrives, whatever the scheduler
// does to the reading thread.
#pragma once

#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "turn_credentials.hpp"
#include "turn_fakes.hpp"

namespace palvony::turn::testing {

// A blocking socket on `local` whose receives give up after 200 ms, with room for bursts.
inline udp::socket load_socket(asio::io_context& io, const udp::endpoint& local) {
  udp::socket socket(io, local);
  timeval timeout{0, 200'000};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  const int buffer = 4 << 20;
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  return socket;
}

// Sends `request` until the answer with its transaction ID comes, five times at most.
inline std::optional<Reply> exchange_blocking(udp::socket& socket, const udp::endpoint& server,
                                              const std::vector<std::uint8_t>& request) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    socket.send_to(asio::buffer(request), server);
    std::vector<std::uint8_t> answer(2048);
    // Asio's own blocking receive would wait on after the socket's time-out.
    const ssize_t received = ::recv(socket.native_handle(), answer.data(), answer.size(), 0);
    if (received < 20) continue;
    answer.resize(static_cast<std::size_t>(received));
    if (std::equal(request.begin() + 8, request.begin() + 20, answer.begin() + 8)) return read_reply(answer);
  }
  return std::nullopt;
}

// Allocates with time-limited credentials under `secret` and binds `channel` to `peer`; the error
// code of the bind (0 for success), or -1 when an earlier step failed.
inline int open_channel(udp::socket& socket, const udp::endpoint& server, std::string_view secret,
                        const udp::endpoint& peer, std::uint16_t channel = 0x4000) {
  const auto challenge = exchange_blocking(socket, server, make_request(stun::Method::Allocate, requested_udp));
  if (!challenge || challenge->error != 401) return -1;
  const std::string username = std::to_string(std::time(nullptr) + 300) + ":load:peer";
  const Credentials credentials{username, challenge->realm, challenge->nonce,
                                stun::long_term_key(username, challenge->realm,
                                                    palvony::testing::turn_password(secret, username))};
  const auto allocated = exchange_blocking(socket, server, make_request(stun::Method::Allocate, requested_udp, &credentials));
  if (!allocated || allocated->error != 0) return -1;
  const auto bound = exchange_blocking(socket, server,
                                       make_request(
                                           stun::Method::ChannelBind,
                                           [&](stun::StunWriter& writer) {
                                             writer.add_u32(stun::Attribute::ChannelNumber, std::uint32_t{channel} << 16)
                                                 .add_xor_address(stun::Attribute::XorPeerAddress, peer);
                                           },
                                           &credentials));
  return bound ? bound->error : -1;
}

// ChannelData on `channel` around an RTP-shaped payload of `payload` bytes.
inline std::vector<std::uint8_t> rtp_channel_data(std::size_t payload, std::uint16_t channel = 0x4000) {
  std::vector<std::uint8_t> datagram(4 + payload, 0x5A);
  datagram[0] = static_cast<std::uint8_t>(channel >> 8);
  datagram[1] = static_cast<std::uint8_t>(channel);
  datagram[2] = static_cast<std::uint8_t>(payload >> 8);
  datagram[3] = static_cast<std::uint8_t>(payload);
  datagram[4] = 0x80;
  datagram[5] = 0x6F;
  return datagram;
}

// Sends `datagram` to `to`, `per_second` times a second, until `stop` is set or `seconds` pass;
// answers how many it sent.
inline std::uint64_t send_paced(udp::socket& socket, const udp::endpoint& to, const std::vector<std::uint8_t>& datagram,
                                double per_second, double seconds, const std::atomic<bool>& stop) {
  const auto begin = std::chrono::steady_clock::now();
  std::uint64_t count = 0;
  while (!stop.load()) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (elapsed >= seconds) break;
    const double due = std::min(elapsed, seconds) * per_second;
    while (static_cast<double>(count) < due) {
      boost::system::error_code error;
      socket.send_to(asio::buffer(datagram), to, 0, error);
      ++count;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return count;
}

// Seconds on the system clock, which is the kernel's arrival timestamps' clock.
inline double wall_seconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Arrival {
  double at = 0;  // wall_seconds() of the kernel's arrival
  std::size_t size = 0;
};

// Reads every datagram of `socket` on a thread of its own until stopped, with the time the kernel
// took each in.
class ArrivalRecorder {
 public:
  explicit ArrivalRecorder(udp::socket& socket) : m_socket(socket) {
    const int on = 1;
    setsockopt(m_socket.native_handle(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    m_thread = std::thread([this] { run(); });
  }
  ArrivalRecorder(const ArrivalRecorder&) = delete;
  ArrivalRecorder& operator=(const ArrivalRecorder&) = delete;
  ~ArrivalRecorder() { stop(); }

  // Stops reading (within the socket's receive time-out) and answers every arrival.
  std::vector<Arrival> stop() {
    m_running = false;
    if (m_thread.joinable()) m_thread.join();
    std::lock_guard lock(m_mutex);
    return m_arrivals;
  }

  std::size_t count() const {
    std::lock_guard lock(m_mutex);
    return m_arrivals.size();
  }

 private:
  void run() {
    std::vector<std::uint8_t> buffer(65536);
    while (m_running.load()) {
      iovec vector{buffer.data(), buffer.size()};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
      msghdr message{};
      message.msg_iov = &vector;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      const ssize_t size = ::recvmsg(m_socket.native_handle(), &message, 0);
      if (size < 0) continue;
      double at = wall_seconds();
      for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_TIMESTAMPNS) {
          timespec stamp{};
          std::memcpy(&stamp, CMSG_DATA(header), sizeof stamp);
          at = static_cast<double>(stamp.tv_sec) + static_cast<double>(stamp.tv_nsec) / 1e9;
        }
      }
      std::lock_guard lock(m_mutex);
      m_arrivals.push_back(Arrival{at, static_cast<std::size_t>(size)});
    }
  }

  udp::socket& m_socket;
  std::atomic<bool> m_running{true};
  mutable std::mutex m_mutex;
  std::vector<Arrival> m_arrivals;
  std::thread m_thread;
};

// What arrived in a run, in bits per second counted as a lease counts them: each datagram's
// payload plus `overhead` bytes.
struct DeliveredRate {
  double steady_bps = 0;  // from `settle` seconds after the start to the end of the run
  double peak_bps = 0;    // the busiest one-second window after `settle`
  double first_bps = 0;   // the first second, which starts with whatever the bucket had saved
};

inline DeliveredRate delivered_rate(std::vector<Arrival> arrivals, double start, double seconds, double overhead,
                                    double settle = 1.0) {
  std::sort(arrivals.begin(), arrivals.end(), [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
  const auto charge = [&](const Arrival& arrival) { return (static_cast<double>(arrival.size) + overhead) * 8; };
  DeliveredRate rate;
  const double from = start + settle;
  const double end = start + seconds;
  double steady = 0;
  for (const Arrival& arrival : arrivals) {
    if (arrival.at >= start && arrival.at < start + 1) rate.first_bps += charge(arrival);
    if (arrival.at >= from && arrival.at < end) steady += charge(arrival);
  }
  if (end > from) rate.steady_bps = steady / (end - from);
  // Windows [t, t + 1) that start at an arrival after `from` and end within the run.
  std::size_t last = 0;
  double window = 0;
  for (std::size_t first = 0; first < arrivals.size(); ++first) {
    if (last < first) {
      last = first;
      window = 0;
    }
    const double opens = arrivals[first].at;
    if (opens + 1 > end) break;
    while (last < arrivals.size() && arrivals[last].at < opens + 1) window += charge(arrivals[last++]);
    if (opens >= from) rate.peak_bps = std::max(rate.peak_bps, window);
    window -= charge(arrivals[first]);
  }
  return rate;
}

}  // namespace palvony::turn::testing
