// Moving several datagrams per system call on a non-blocking UDP descriptor: what the pollable
// packet sockets are made of. On Linux these are recvmmsg and sendmmsg.
//
//   BatchSlot slots[16] = ...;
//   auto count = read_queued(socket.native_handle(), slots);   // 0: nothing queued
//
// The caller keeps the descriptor open for the duration of each call.
#pragma once

#include <cstddef>
#include <span>

#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

#include "core/expected.hpp"
#include "turn/packet_socket.hpp"

namespace palvony::turn {

// The most datagrams one call moves.
inline constexpr std::size_t kMaxBatch = 32;

// Reads up to slots.size() queued datagrams (at most kMaxBatch) into the slots, in arrival order.
// Answers how many, 0 when none is queued, or the error of the descriptor.
core::Expected<std::size_t, boost::system::error_code> read_queued(int descriptor, std::span<BatchSlot> slots);

// Sends the datagrams in order as long as the descriptor takes them; one refused on its own (an
// unreachable network, say) is skipped. Answers how many were dealt with: the rest would block.
std::size_t write_queued(int descriptor, std::span<const OutboundDatagram> datagrams);

// Hands copies of `datagrams` to `socket` to be sent as soon as it has room; called under whatever
// lock guards the socket against a close.
void send_when_writable(udp::socket& socket, std::span<const OutboundDatagram> datagrams);

// Whether an error of a read or send concerns one datagram or peer only, not the socket.
bool is_transient(const boost::system::error_code& error);

// Whether a non-blocking read or send found no datagram or no room.
bool would_block(const boost::system::error_code& error);

}  // namespace palvony::turn
