/*
 * Decodes attribute values at fixed offsets, in network byte order. The readers check the size
 * before they touch a byte, and they skip reserved bytes without looking at them. Text results are
 * views into the message's bytes, so they live no longer than the datagram.
 * unknown_required_attributes() works on the attribute list of a whole message instead of on one
 * value.
 */
#include "turn/stun_attributes.hpp"

#include <algorithm>
#include <cstring>

namespace palvony::turn::stun {

namespace asio_ip = boost::asio::ip;

// Undoes the XOR with the magic cookie. Port bytes 2C 84 give 0x2C84 ^ 0x2112 = 0x0D96, port 3478;
// address bytes E1 12 A6 43 give 0xC0000201, which is 192.0.2.1.
std::optional<udp::endpoint> read_xor_address(std::span<const std::uint8_t> value,
                                              std::span<const std::uint8_t, 12> transaction_id) {
  if (value.size() < 4) return std::nullopt;
  const std::uint16_t port = read_u16(value.data() + 2) ^ static_cast<std::uint16_t>(kMagicCookie >> 16);
  if (value[1] == kFamilyIpv4 && value.size() == 8) {
    return udp::endpoint(asio_ip::address_v4(read_u32(value.data() + 4) ^ kMagicCookie), port);
  }
  if (value[1] == kFamilyIpv6 && value.size() == 20) {
    // IPv6 is masked with 16 bytes, the cookie in network order and then the transaction id, so
    // the id has to come from the same message as the value.
    std::uint8_t mask[16];
    write_u32(mask, kMagicCookie);
    std::memcpy(mask + 4, transaction_id.data(), 12);
    asio_ip::address_v6::bytes_type bytes;
    for (std::size_t i = 0; i < 16; ++i) bytes[i] = value[4 + i] ^ mask[i];
    return udp::endpoint(asio_ip::address_v6(bytes), port);
  }
  return std::nullopt;
}

std::optional<udp::endpoint> read_address(std::span<const std::uint8_t> value) {
  if (value.size() < 4) return std::nullopt;
  const std::uint16_t port = read_u16(value.data() + 2);
  if (value[1] == kFamilyIpv4 && value.size() == 8) {
    return udp::endpoint(asio_ip::address_v4(read_u32(value.data() + 4)), port);
  }
  if (value[1] == kFamilyIpv6 && value.size() == 20) {
    asio_ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), value.data() + 4, 16);
    return udp::endpoint(asio_ip::address_v6(bytes), port);
  }
  return std::nullopt;
}

std::optional<std::string_view> read_text(std::span<const std::uint8_t> value, std::size_t limit) {
  if (value.size() > limit) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(value.data()), value.size());
}

std::optional<std::uint32_t> read_uint32(std::span<const std::uint8_t> value) {
  if (value.size() != 4) return std::nullopt;
  return read_u32(value.data());
}

std::optional<std::uint16_t> read_channel_number(std::span<const std::uint8_t> value) {
  if (value.size() != 4) return std::nullopt;
  // The number is in the first two bytes; the last two are ignored.
  return read_u16(value.data());
}

std::optional<std::uint8_t> read_requested_transport(std::span<const std::uint8_t> value) {
  if (value.size() != 4) return std::nullopt;
  return value[0];
}

std::optional<std::uint8_t> read_requested_address_family(std::span<const std::uint8_t> value) {
  if (value.size() != 4) return std::nullopt;
  return value[0];
}

std::optional<bool> read_even_port(std::span<const std::uint8_t> value) {
  if (value.size() != 1) return std::nullopt;
  return (value[0] & 0x80) != 0;
}

std::optional<ErrorCodeValue> read_error_code(std::span<const std::uint8_t> value) {
  if (value.size() < 4) return std::nullopt;
  const int hundreds = value[2] & 0x07;
  const int rest = value[3];
  // Class 4 with number 38 gives 438; a class outside 3 to 6 or a number above 99 is refused.
  if (hundreds < 3 || hundreds > 6 || rest > 99) return std::nullopt;
  return ErrorCodeValue{hundreds * 100 + rest,
                        std::string_view(reinterpret_cast<const char*>(value.data() + 4), value.size() - 4)};
}

std::size_t unknown_required_attributes(const StunMessage& message, std::span<std::uint16_t> out) {
  std::size_t count = 0;
  for (const RawAttribute& attribute : message.attributes()) {
    if (count == out.size()) break;
    if (!is_comprehension_required(attribute.type) || is_known_attribute(attribute.type)) continue;
    // A type that repeats in the message is written once; the search covers just the entries
    // written so far.
    if (std::find(out.begin(), out.begin() + count, attribute.type) != out.begin() + count) continue;
    out[count++] = attribute.type;
  }
  return count;
}

}  // namespace palvony::turn::stun
