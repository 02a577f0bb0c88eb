#include "turn/datagram_batch.hpp"

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include <boost/asio/error.hpp>

namespace palvony::turn {

namespace {

boost::system::error_code last_error() { return {errno, boost::system::system_category()}; }

}  // namespace

bool is_transient(const boost::system::error_code& error) {
  namespace error_codes = boost::asio::error;
  return error == error_codes::interrupted ||
         // An ICMP error about an earlier datagram: it concerns that peer only.
         error == error_codes::connection_refused || error == error_codes::connection_reset ||
         error == error_codes::host_unreachable || error == error_codes::network_unreachable ||
         // A datagram the kernel would not take (too big, filtered) or an address it cannot reach.
         error == error_codes::message_size || error == error_codes::no_permission ||
         error == error_codes::address_family_not_supported || error == error_codes::invalid_argument;
}

bool would_block(const boost::system::error_code& error) {
  return error == boost::asio::error::would_block || error == boost::asio::error::try_again;
}

core::Expected<std::size_t, boost::system::error_code> read_queued(int descriptor, std::span<BatchSlot> slots) {
  const std::size_t count = std::min(slots.size(), kMaxBatch);
  if (count == 0) return std::size_t{0};
  std::array<mmsghdr, kMaxBatch> headers{};
  std::array<iovec, kMaxBatch> vectors{};
  for (std::size_t i = 0; i < count; ++i) {
    vectors[i] = {slots[i].buffer.data(), slots[i].buffer.size()};
    headers[i].msg_hdr.msg_iov = &vectors[i];
    headers[i].msg_hdr.msg_iovlen = 1;
    headers[i].msg_hdr.msg_name = slots[i].sender.data();
    headers[i].msg_hdr.msg_namelen = static_cast<socklen_t>(slots[i].sender.capacity());
  }
  // Interruptions and errors about earlier datagrams are retried a few times: each is reported once.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int received = ::recvmmsg(descriptor, headers.data(), static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
    if (received >= 0) {
      for (int i = 0; i < received; ++i) {
        slots[i].size = headers[i].msg_len;
        slots[i].sender.resize(headers[i].msg_hdr.msg_namelen);
      }
      return static_cast<std::size_t>(received);
    }
    const auto error = last_error();
    if (would_block(error)) return std::size_t{0};
    if (!is_transient(error)) return core::unexpected(error);
  }
  return std::size_t{0};
}

std::size_t write_queued(int descriptor, std::span<const OutboundDatagram> datagrams) {
  std::size_t done = 0;
  while (done < datagrams.size()) {
    const std::size_t count = std::min(datagrams.size() - done, kMaxBatch);
    std::array<mmsghdr, kMaxBatch> headers{};
    std::array<iovec, kMaxBatch> vectors{};
    for (std::size_t i = 0; i < count; ++i) {
      const OutboundDatagram& datagram = datagrams[done + i];
      vectors[i] = {const_cast<std::uint8_t*>(datagram.bytes.data()), datagram.bytes.size()};
      headers[i].msg_hdr.msg_iov = &vectors[i];
      headers[i].msg_hdr.msg_iovlen = 1;
      headers[i].msg_hdr.msg_name = const_cast<sockaddr*>(datagram.destination.data());
      headers[i].msg_hdr.msg_namelen = static_cast<socklen_t>(datagram.destination.size());
    }
    const int sent = ::sendmmsg(descriptor, headers.data(), static_cast<unsigned>(count), MSG_DONTWAIT);
    if (sent > 0) {
      done += static_cast<std::size_t>(sent);
      continue;
    }
    const auto error = last_error();
    if (sent == 0 || would_block(error)) break;
    if (error == boost::asio::error::interrupted) continue;
    // The first datagram of the call failed on its own: it is dropped, as a send_to would report.
    ++done;
    if (!is_transient(error)) {
      // A descriptor that cannot send at all fails the rest the same way; they are dropped too.
      done = datagrams.size();
    }
  }
  return done;
}

void send_when_writable(udp::socket& socket, std::span<const OutboundDatagram> datagrams) {
  struct Copy {
    std::vector<std::uint8_t> bytes;
    udp::endpoint destination;
  };
  auto copies = std::make_shared<std::vector<Copy>>();
  copies->reserve(datagrams.size());
  for (const OutboundDatagram& datagram : datagrams) {
    copies->push_back(Copy{{datagram.bytes.begin(), datagram.bytes.end()}, datagram.destination});
  }
  // Sends queued on one socket go out in the order they were started.
  for (const Copy& copy : *copies) {
    socket.async_send_to(boost::asio::buffer(copy.bytes), copy.destination,
                         [copies](const boost::system::error_code&, std::size_t) {});
  }
}

}  // namespace palvony::turn
