// The STUN message codec (RFC 5389, RFC 8489): a bounds-checked view of one datagram's header and
// attributes, and a writer that builds a message into a caller's buffer. Neither allocates.
//
//   auto message = stun::StunMessage::parse(datagram);
//   if (message && message->message_class() == stun::MessageClass::Request) { ... }
//
//   stun::StunWriter writer(buffer, stun::message_type(Method::Binding, MessageClass::SuccessResponse), id);
//   writer.add_xor_address(stun::Attribute::XorMappedAddress, client);
//   writer.add_fingerprint();
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <boost/asio/ip/udp.hpp>

#include "core/expected.hpp"

namespace palvony::turn::stun {

using udp = boost::asio::ip::udp;

inline constexpr std::uint32_t kMagicCookie = 0x2112A442;
inline constexpr std::size_t kHeaderSize = 20;
inline constexpr std::size_t kAttributeHeaderSize = 4;
inline constexpr std::size_t kMessageIntegritySize = 20;
inline constexpr std::size_t kFingerprintSize = 4;
// RFC 5389 section 15.8: FINGERPRINT is the CRC-32 of the message XOR-ed with this value.
inline constexpr std::uint32_t kFingerprintXor = 0x5354554e;

using TransactionId = std::array<std::uint8_t, 12>;

// Methods of RFC 5389 and RFC 5766 section 13.
enum class Method : std::uint16_t {
  Binding = 0x001,
  Allocate = 0x003,
  Refresh = 0x004,
  Send = 0x006,
  Data = 0x007,
  CreatePermission = 0x008,
  ChannelBind = 0x009,
};

enum class MessageClass : std::uint8_t {
  Request = 0,
  Indication = 1,
  SuccessResponse = 2,
  ErrorResponse = 3,
};

enum class Attribute : std::uint16_t {
  MappedAddress = 0x0001,
  Username = 0x0006,
  MessageIntegrity = 0x0008,
  ErrorCode = 0x0009,
  UnknownAttributes = 0x000A,
  ChannelNumber = 0x000C,
  Lifetime = 0x000D,
  XorPeerAddress = 0x0012,
  Data = 0x0013,
  Realm = 0x0014,
  Nonce = 0x0015,
  XorRelayedAddress = 0x0016,
  RequestedAddressFamily = 0x0017,
  EvenPort = 0x0018,
  RequestedTransport = 0x0019,
  DontFragment = 0x001A,
  XorMappedAddress = 0x0020,
  ReservationToken = 0x0022,
  Software = 0x8022,
  Fingerprint = 0x8028,
};

// RFC 5389 section 15: types 0x0000-0x7FFF must be understood by the receiver.
constexpr bool is_comprehension_required(std::uint16_t type) { return type < 0x8000; }
// The comprehension-required attributes this codec reads.
bool is_known_attribute(std::uint16_t type);

// RFC 5389 section 6: the class bits C1 and C0 sit at bits 8 and 4, the method around them.
constexpr std::uint16_t message_type(std::uint16_t method, MessageClass message_class) {
  const auto c = static_cast<std::uint16_t>(message_class);
  return static_cast<std::uint16_t>((method & 0x000F) | ((method & 0x0070) << 1) | ((method & 0x0F80) << 2) |
                                    ((c & 1) << 4) | ((c & 2) << 7));
}
constexpr std::uint16_t message_type(Method method, MessageClass message_class) {
  return message_type(static_cast<std::uint16_t>(method), message_class);
}

enum class ParseError {
  TooShort,            // fewer than 20 bytes
  NotStun,             // the two leading bits are not zero
  BadMagicCookie,
  BadLength,           // the length field is not a multiple of 4 or does not match the datagram
  TruncatedAttribute,  // an attribute (or its padding) runs past the end
  TooManyAttributes,
  FingerprintNotLast,
};

// One attribute: its type and where its value lies in the message.
struct RawAttribute {
  std::uint16_t type = 0;
  std::uint16_t offset = 0;  // of the value, from the start of the message
  std::uint16_t length = 0;  // of the value, without padding
};

// A parsed view of a STUN message. It refers to the datagram's bytes, which must outlive it.
class StunMessage {
 public:
  // More attributes than this in one message are refused: no legitimate request comes near it.
  static constexpr std::size_t kMaxAttributes = 48;

  // Checks the header and walks every attribute. Over UDP the message must fill the datagram.
  static core::Expected<StunMessage, ParseError> parse(std::span<const std::uint8_t> datagram);

  std::uint16_t type() const { return m_type; }
  std::uint16_t method() const;
  MessageClass message_class() const;
  bool is(Method method, MessageClass message_class) const {
    return m_type == message_type(method, message_class);
  }
  std::span<const std::uint8_t, 12> transaction_id() const {
    return std::span<const std::uint8_t, 12>(m_bytes.data() + 8, 12);
  }
  std::span<const std::uint8_t> bytes() const { return m_bytes; }

  // The attributes in message order. RFC 5389 section 15.4: attributes after MESSAGE-INTEGRITY are
  // ignored, except FINGERPRINT, so they are not listed.
  std::span<const RawAttribute> attributes() const { return std::span(m_attributes.data(), m_count); }
  // The first attribute of a type, or nullptr.
  const RawAttribute* find(Attribute type) const;
  std::span<const std::uint8_t> value(const RawAttribute& attribute) const {
    return m_bytes.subspan(attribute.offset, attribute.length);
  }
  // The value of the first attribute of a type.
  std::optional<std::span<const std::uint8_t>> find_value(Attribute type) const;

 private:
  std::span<const std::uint8_t> m_bytes;
  std::uint16_t m_type = 0;
  std::array<RawAttribute, kMaxAttributes> m_attributes{};
  std::size_t m_count = 0;
};

// Builds one message into a buffer. When something does not fit, the writer fails and stays failed;
// bytes() is then empty.
class StunWriter {
 public:
  StunWriter(std::span<std::uint8_t> buffer, std::uint16_t type, std::span<const std::uint8_t, 12> transaction_id);

  StunWriter& add(Attribute type, std::span<const std::uint8_t> value);
  StunWriter& add(std::uint16_t type, std::span<const std::uint8_t> value);
  StunWriter& add_text(Attribute type, std::string_view value);
  StunWriter& add_u32(Attribute type, std::uint32_t value);
  StunWriter& add_xor_address(Attribute type, const udp::endpoint& address);
  // ERROR-CODE (RFC 5389 section 15.6).
  StunWriter& add_error_code(int code, std::string_view reason);
  StunWriter& add_unknown_attributes(std::span<const std::uint16_t> types);
  // MESSAGE-INTEGRITY over everything written so far, with `key` (RFC 5389 section 15.4).
  StunWriter& add_message_integrity(std::span<const std::uint8_t> key);
  StunWriter& add_fingerprint();

  bool ok() const { return !m_failed; }
  std::span<const std::uint8_t> bytes() const;

 private:
  // Reserves an attribute of `length` bytes; answers where its value goes, or nullptr.
  std::uint8_t* reserve(std::uint16_t type, std::size_t length);
  void set_length(std::size_t body);

  std::span<std::uint8_t> m_buffer;
  std::size_t m_size = 0;
  bool m_failed = false;
};

// The size of an XOR-…-ADDRESS value for an address: 8 for IPv4, 20 for IPv6.
std::size_t xor_address_size(const udp::endpoint& address);
// Writes an XOR-…-ADDRESS value (RFC 5389 section 15.2) into `out`, which has xor_address_size() bytes.
// IPv4-mapped IPv6 addresses are written as IPv4.
void write_xor_address(std::uint8_t* out, const udp::endpoint& address,
                       std::span<const std::uint8_t, 12> transaction_id);

constexpr std::size_t padded(std::size_t length) { return (length + 3) & ~std::size_t{3}; }

inline std::uint16_t read_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
inline std::uint32_t read_u32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
inline void write_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
inline void write_u32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

}  // namespace palvony::turn::stun
