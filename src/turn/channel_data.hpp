// TURN ChannelData framing (RFC 5766 section 11.4): a 4-byte header of channel number and length,
// then the application data. Over UDP the padding to a multiple of four is optional.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace palvony::turn {

inline constexpr std::size_t kChannelDataHeaderSize = 4;
// RFC 5766 section 11: channel numbers 0x4000 through 0x7FFF.
inline constexpr std::uint16_t kFirstChannel = 0x4000;
inline constexpr std::uint16_t kLastChannel = 0x7FFF;

constexpr bool is_channel_number(std::uint16_t number) { return number >= kFirstChannel && number <= kLastChannel; }

// What the first byte of a datagram says it is (RFC 7983's ranges as a TURN server sees them).
enum class DatagramKind { Stun, ChannelData, Other };
constexpr DatagramKind classify(std::uint8_t first_byte) {
  if (first_byte < 0x40) return DatagramKind::Stun;
  if (first_byte < 0x80) return DatagramKind::ChannelData;
  return DatagramKind::Other;
}

struct ChannelData {
  std::uint16_t number = 0;
  std::span<const std::uint8_t> data;
};

// A ChannelData message, or nullopt when the number is out of range or the length runs past the
// datagram. Bytes after the data (padding) are ignored.
std::optional<ChannelData> parse_channel_data(std::span<const std::uint8_t> datagram);

// Writes the 4-byte header for `length` bytes of data on `number`.
void write_channel_data_header(std::uint8_t* out, std::uint16_t number, std::uint16_t length);

}  // namespace palvony::turn
