/*
 * Reads and builds STUN messages in place over a byte span. parse() validates the header, walks
 * the attributes once and records where the values lie; find() and find_value() search that record
 * instead of walking the bytes again. StunWriter writes the header first, and its add functions
 * all go through reserve(), which claims the space, pads it and keeps the header's length field
 * current. Order matters at the end of a message: MESSAGE-INTEGRITY covers what precedes it, and
 * FINGERPRINT has to come last.
 */
#include "turn/stun_message.hpp"

#include <algorithm>
#include <cstring>

#include "turn/stun_integrity.hpp"

namespace palvony::turn::stun {

// Software and Fingerprint answer false; their types are above 0x7FFF, and
// unknown_required_attributes() passes over such types before it asks here. A new
// comprehension-required attribute has to be added to this list, or that function reports it as
// unknown.
bool is_known_attribute(std::uint16_t type) {
  switch (static_cast<Attribute>(type)) {
    case Attribute::MappedAddress:
    case Attribute::Username:
    case Attribute::MessageIntegrity:
    case Attribute::ErrorCode:
    case Attribute::UnknownAttributes:
    case Attribute::ChannelNumber:
    case Attribute::Lifetime:
    case Attribute::XorPeerAddress:
    case Attribute::Data:
    case Attribute::Realm:
    case Attribute::Nonce:
    case Attribute::XorRelayedAddress:
    case Attribute::RequestedAddressFamily:
    case Attribute::EvenPort:
    case Attribute::RequestedTransport:
    case Attribute::DontFragment:
    case Attribute::XorMappedAddress:
    case Attribute::ReservationToken:
      return true;
    default:
      return false;
  }
}

core::Expected<StunMessage, ParseError> StunMessage::parse(std::span<const std::uint8_t> datagram) {
  if (datagram.size() < kHeaderSize) return core::unexpected(ParseError::TooShort);
  const std::uint8_t* p = datagram.data();
  if ((p[0] & 0xC0) != 0) return core::unexpected(ParseError::NotStun);
  if (read_u32(p + 4) != kMagicCookie) return core::unexpected(ParseError::BadMagicCookie);
  const std::size_t length = read_u16(p + 2);
  if (length % 4 != 0 || kHeaderSize + length != datagram.size()) return core::unexpected(ParseError::BadLength);

  StunMessage message;
  message.m_bytes = datagram;
  message.m_type = read_u16(p);
  bool after_integrity = false;
  bool after_fingerprint = false;
  std::size_t at = kHeaderSize;
  while (at < datagram.size()) {
    if (after_fingerprint) return core::unexpected(ParseError::FingerprintNotLast);
    if (datagram.size() - at < kAttributeHeaderSize) return core::unexpected(ParseError::TruncatedAttribute);
    const std::uint16_t type = read_u16(p + at);
    const std::size_t value_length = read_u16(p + at + 2);
    const std::size_t value_at = at + kAttributeHeaderSize;
    // value_at is at most the datagram's size after the check above, so the subtraction cannot
    // wrap. Padding counts too: a 5-byte value needs 8 bytes left.
    if (padded(value_length) > datagram.size() - value_at) return core::unexpected(ParseError::TruncatedAttribute);
    const bool fingerprint = type == static_cast<std::uint16_t>(Attribute::Fingerprint);
    // Attributes after MESSAGE-INTEGRITY are still bounds-checked but take no slot in the list.
    // MESSAGE-INTEGRITY itself is recorded because its flag is set only afterwards; a second one
    // is not.
    if (!after_integrity || fingerprint) {
      if (message.m_count == kMaxAttributes) return core::unexpected(ParseError::TooManyAttributes);
      message.m_attributes[message.m_count++] = RawAttribute{type, static_cast<std::uint16_t>(value_at),
                                                             static_cast<std::uint16_t>(value_length)};
    }
    if (type == static_cast<std::uint16_t>(Attribute::MessageIntegrity)) after_integrity = true;
    if (fingerprint) after_fingerprint = true;
    at = value_at + padded(value_length);
  }
  return message;
}

std::uint16_t StunMessage::method() const {
  // Squeezes out the class bits at 4 and 8. Type 0x0113 keeps its low 3 and the shifted parts give
  // 0, so the method is 0x003, Allocate.
  return static_cast<std::uint16_t>((m_type & 0x000F) | ((m_type >> 1) & 0x0070) | ((m_type >> 2) & 0x0F80));
}

MessageClass StunMessage::message_class() const {
  // Bit 4 moves to bit 0 and bit 8 to bit 1; 0x0113 has both set, which gives 3, ErrorResponse.
  return static_cast<MessageClass>(((m_type >> 4) & 1) | ((m_type >> 7) & 2));
}

const RawAttribute* StunMessage::find(Attribute type) const {
  const auto wanted = static_cast<std::uint16_t>(type);
  for (std::size_t i = 0; i < m_count; ++i) {
    if (m_attributes[i].type == wanted) return &m_attributes[i];
  }
  return nullptr;
}

std::optional<std::span<const std::uint8_t>> StunMessage::find_value(Attribute type) const {
  const RawAttribute* attribute = find(type);
  if (attribute == nullptr) return std::nullopt;
  return value(*attribute);
}

StunWriter::StunWriter(std::span<std::uint8_t> buffer, std::uint16_t type,
                       std::span<const std::uint8_t, 12> transaction_id)
    : m_buffer(buffer) {
  // With no room for the header m_size stays 0, and the failed flag makes reserve() refuse every
  // later add.
  if (buffer.size() < kHeaderSize) {
    m_failed = true;
    return;
  }
  write_u16(buffer.data(), type);
  write_u16(buffer.data() + 2, 0);
  write_u32(buffer.data() + 4, kMagicCookie);
  std::memcpy(buffer.data() + 8, transaction_id.data(), transaction_id.size());
  m_size = kHeaderSize;
}

// Claims the space before the value is written. A length of 5 takes 4 + 8 = 12 bytes, with 5 in
// the length field and three zero bytes behind the value. On failure nothing is written and m_size
// stays as it was.
std::uint8_t* StunWriter::reserve(std::uint16_t type, std::size_t length) {
  if (m_failed) return nullptr;
  const std::size_t total = kAttributeHeaderSize + padded(length);
  // Both the attribute's length and the body's length go into 16-bit fields, hence the two limits.
  // m_size never exceeds the buffer, so the subtraction cannot wrap.
  if (length > 0xFFFF || m_buffer.size() - m_size < total || m_size + total - kHeaderSize > 0xFFFF) {
    m_failed = true;
    return nullptr;
  }
  std::uint8_t* at = m_buffer.data() + m_size;
  write_u16(at, type);
  write_u16(at + 2, static_cast<std::uint16_t>(length));
  // Padding is zeros (RFC 5389 section 15); the caller fills the value.
  std::memset(at + kAttributeHeaderSize + length, 0, padded(length) - length);
  m_size += total;
  set_length(m_size - kHeaderSize);
  return at + kAttributeHeaderSize;
}

void StunWriter::set_length(std::size_t body) { write_u16(m_buffer.data() + 2, static_cast<std::uint16_t>(body)); }

StunWriter& StunWriter::add(std::uint16_t type, std::span<const std::uint8_t> value) {
  if (std::uint8_t* out = reserve(type, value.size()); out != nullptr && !value.empty()) {
    std::memcpy(out, value.data(), value.size());
  }
  return *this;
}

StunWriter& StunWriter::add(Attribute type, std::span<const std::uint8_t> value) {
  return add(static_cast<std::uint16_t>(type), value);
}

StunWriter& StunWriter::add_text(Attribute type, std::string_view value) {
  return add(type, std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
}

StunWriter& StunWriter::add_u32(Attribute type, std::uint32_t value) {
  if (std::uint8_t* out = reserve(static_cast<std::uint16_t>(type), 4)) write_u32(out, value);
  return *this;
}

StunWriter& StunWriter::add_xor_address(Attribute type, const udp::endpoint& address) {
  if (std::uint8_t* out = reserve(static_cast<std::uint16_t>(type), xor_address_size(address))) {
    // The transaction id is read back from the header, where the constructor put it at byte 8.
    write_xor_address(out, address, std::span<const std::uint8_t, 12>(m_buffer.data() + 8, 12));
  }
  return *this;
}

StunWriter& StunWriter::add_error_code(int code, std::string_view reason) {
  if (std::uint8_t* out = reserve(static_cast<std::uint16_t>(Attribute::ErrorCode), 4 + reason.size())) {
    out[0] = 0;
    out[1] = 0;
    // 438 is sent as class 4 and number 38; the mask keeps the class within its 3 bits.
    out[2] = static_cast<std::uint8_t>((code / 100) & 0x07);
    out[3] = static_cast<std::uint8_t>(code % 100);
    if (!reason.empty()) std::memcpy(out + 4, reason.data(), reason.size());
  }
  return *this;
}

StunWriter& StunWriter::add_unknown_attributes(std::span<const std::uint16_t> types) {
  if (std::uint8_t* out = reserve(static_cast<std::uint16_t>(Attribute::UnknownAttributes), 2 * types.size())) {
    for (std::size_t i = 0; i < types.size(); ++i) write_u16(out + 2 * i, types[i]);
  }
  return *this;
}

StunWriter& StunWriter::add_message_integrity(std::span<const std::uint8_t> key) {
  // Taken before reserve() moves m_size, so the HMAC input ends where this attribute begins.
  const std::size_t covered = m_size;
  // The length field already counts the attribute when the HMAC is taken (RFC 5389 section 15.4).
  if (std::uint8_t* out = reserve(static_cast<std::uint16_t>(Attribute::MessageIntegrity), kMessageIntegritySize)) {
    const Sha1Digest digest = hmac_sha1(key, {std::span<const std::uint8_t>(m_buffer.data(), covered)});
    std::memcpy(out, digest.data(), digest.size());
  }
  return *this;
}

StunWriter& StunWriter::add_fingerprint() {
  const std::size_t covered = m_size;
  // reserve() has to run before the CRC: it counts these 8 bytes in the header's length field,
  // which is itself covered, and check_fingerprint() computes with that length.
  if (std::uint8_t* out = reserve(static_cast<std::uint16_t>(Attribute::Fingerprint), kFingerprintSize)) {
    write_u32(out, crc32(std::span<const std::uint8_t>(m_buffer.data(), covered)) ^ kFingerprintXor);
  }
  return *this;
}

std::span<const std::uint8_t> StunWriter::bytes() const {
  if (m_failed) return {};
  return std::span<const std::uint8_t>(m_buffer.data(), m_size);
}

std::size_t xor_address_size(const udp::endpoint& address) {
  const auto ip = address.address();
  // This test has to match the one in write_xor_address(); otherwise the space reserved and the
  // bytes written would differ, 8 against 20.
  if (ip.is_v4() || ip.to_v6().is_v4_mapped()) return 8;
  return 20;
}

void write_xor_address(std::uint8_t* out, const udp::endpoint& address,
                       std::span<const std::uint8_t, 12> transaction_id) {
  out[0] = 0;
  write_u16(out + 2, static_cast<std::uint16_t>(address.port() ^ (kMagicCookie >> 16)));
  const auto ip = address.address();
  if (ip.is_v4() || ip.to_v6().is_v4_mapped()) {
    out[1] = 0x01;
    const auto v4 = ip.is_v4() ? ip.to_v4() : boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6());
    write_u32(out + 4, v4.to_uint() ^ kMagicCookie);
    return;
  }
  out[1] = 0x02;
  const auto bytes = ip.to_v6().to_bytes();
  // The same mask as in read_xor_address(); XOR-ing with it a second time restores the address.
  std::uint8_t mask[16];
  write_u32(mask, kMagicCookie);
  std::memcpy(mask + 4, transaction_id.data(), 12);
  for (std::size_t i = 0; i < 16; ++i) out[4 + i] = bytes[i] ^ mask[i];
}

}  // namespace palvony::turn::stun
