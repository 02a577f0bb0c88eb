#include "turn/channel_data.hpp"

namespace palvony::turn {

std::optional<ChannelData> parse_channel_data(std::span<const std::uint8_t> datagram) {
  if (datagram.size() < kChannelDataHeaderSize) return std::nullopt;
  const auto number = static_cast<std::uint16_t>((datagram[0] << 8) | datagram[1]);
  const std::size_t length = static_cast<std::size_t>((datagram[2] << 8) | datagram[3]);
  if (!is_channel_number(number) || length > datagram.size() - kChannelDataHeaderSize) return std::nullopt;
  return ChannelData{number, datagram.subspan(kChannelDataHeaderSize, length)};
}

void write_channel_data_header(std::uint8_t* out, std::uint16_t number, std::uint16_t length) {
  out[0] = static_cast<std::uint8_t>(number >> 8);
  out[1] = static_cast<std::uint8_t>(number);
  out[2] = static_cast<std::uint8_t>(length >> 8);
  out[3] = static_cast<std::uint8_t>(length);
}

}  // namespace palvony::turn
