#include "turn/packet_socket.hpp"

namespace palvony::turn {

namespace {

constexpr const char* kNotPollable = "batch operations need a pollable socket";

}  // namespace

core::Expected<std::size_t, std::string> PacketSocket::receive_queued(std::span<BatchSlot>) {
  return core::unexpected(std::string(kNotPollable));
}

core::Expected<void, std::string> PacketSocket::send_now(std::span<const OutboundDatagram>) {
  return core::unexpected(std::string(kNotPollable));
}

}  // namespace palvony::turn
