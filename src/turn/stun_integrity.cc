/*
 * Computes the keyed and unkeyed checksums, for verifying received messages and for building new
 * ones. The two check functions locate their attribute, take the bytes before it through
 * covered(), recompute the value and compare it with the carried one. covered() copies the header
 * because its length field has to change while the received datagram stays untouched. The message
 * therefore comes in two pieces, which hmac_sha1() takes as a list and crc32() by chaining calls.
 */
#include "turn/stun_integrity.hpp"

#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace palvony::turn::stun {

namespace {

constexpr std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    // One bit per step, from the low end. For i = 128, seven shifts bring c to 1 and the eighth
    // step gives 0xEDB88320, which becomes table[128].
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr auto kCrcTable = make_crc_table();

// The message as the checksums see it: its first `end` bytes, with the length field rewritten as if
// the attribute that starts at `end` (of `attribute_size` bytes) were the last one.
struct CoveredHeader {
  std::array<std::uint8_t, kHeaderSize> header;
  // Still points into the message's bytes, unlike the copied header, so it must not outlive them.
  std::span<const std::uint8_t> rest;
};

CoveredHeader covered(const StunMessage& message, std::size_t end, std::size_t attribute_size) {
  CoveredHeader result;
  const auto bytes = message.bytes();
  std::memcpy(result.header.data(), bytes.data(), kHeaderSize);
  // With MESSAGE-INTEGRITY starting at byte 100 and taking 24 bytes, the field becomes 100 + 24 -
  // 20 = 104, even if an 8-byte FINGERPRINT follows and the received field says 112. The sender's
  // HMAC was taken before that attribute was appended.
  write_u16(result.header.data() + 2, static_cast<std::uint16_t>(end + attribute_size - kHeaderSize));
  result.rest = bytes.subspan(kHeaderSize, end - kHeaderSize);
  return result;
}

}  // namespace

Sha1Digest hmac_sha1(std::span<const std::uint8_t> key, std::initializer_list<std::span<const std::uint8_t>> parts) {
  Sha1Digest digest{};
  // Fetched once: the lookup is the costly part of a MAC in OpenSSL 3.
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* context = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
  char digest_name[] = "SHA1";
  // A size of 0 makes OpenSSL measure the string itself.
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest_name, 0), OSSL_PARAM_END};
  // An empty key is legal for HMAC; OpenSSL wants a non-null pointer for it.
  static const std::uint8_t kEmpty = 0;
  bool ok = context != nullptr && EVP_MAC_init(context, key.empty() ? &kEmpty : key.data(), key.size(), params) == 1;
  for (const auto& part : parts) {
    if (ok && !part.empty()) ok = EVP_MAC_update(context, part.data(), part.size()) == 1;
  }
  std::size_t written = 0;
  if (ok) ok = EVP_MAC_final(context, digest.data(), &written, digest.size()) == 1 && written == digest.size();
  EVP_MAC_CTX_free(context);
  // A failure inside OpenSSL leaves an all-zero digest, which no peer's HMAC matches by chance.
  if (!ok) digest.fill(0);
  return digest;
}

std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
  // This complement undoes the one at the return of the previous call, so crc32(b, crc32(a))
  // equals the CRC of a followed by b, and an empty span returns crc unchanged.
  crc = ~crc;
  for (std::uint8_t b : bytes) crc = kCrcTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::array<std::uint8_t, 16> long_term_key(std::string_view username, std::string_view realm,
                                           std::string_view password) {
  std::array<std::uint8_t, 16> key{};
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  unsigned int written = 0;
  const bool ok = context != nullptr && EVP_DigestInit_ex(context, EVP_md5(), nullptr) == 1 &&
                  EVP_DigestUpdate(context, username.data(), username.size()) == 1 &&
                  EVP_DigestUpdate(context, ":", 1) == 1 && EVP_DigestUpdate(context, realm.data(), realm.size()) == 1 &&
                  EVP_DigestUpdate(context, ":", 1) == 1 &&
                  EVP_DigestUpdate(context, password.data(), password.size()) == 1 &&
                  EVP_DigestFinal_ex(context, key.data(), &written) == 1;
  EVP_MD_CTX_free(context);
  if (!ok || written != key.size()) key.fill(0);
  return key;
}

bool check_message_integrity(const StunMessage& message, std::span<const std::uint8_t> key) {
  const RawAttribute* integrity = message.find(Attribute::MessageIntegrity);
  if (integrity == nullptr || integrity->length != kMessageIntegritySize) return false;
  // offset points at the value, so step back over the attribute's own header, which is not
  // covered.
  const std::size_t start = integrity->offset - kAttributeHeaderSize;
  const auto part = covered(message, start, kAttributeHeaderSize + kMessageIntegritySize);
  const Sha1Digest expected = hmac_sha1(key, {part.header, part.rest});
  // The length check above guarantees 20 carried bytes to compare. CRYPTO_memcmp takes the same
  // time wherever the digests differ, so timing does not tell how many leading bytes matched.
  return CRYPTO_memcmp(expected.data(), message.value(*integrity).data(), expected.size()) == 0;
}

FingerprintCheck check_fingerprint(const StunMessage& message) {
  const RawAttribute* fingerprint = message.find(Attribute::Fingerprint);
  if (fingerprint == nullptr) return FingerprintCheck::Absent;
  if (fingerprint->length != kFingerprintSize) return FingerprintCheck::Invalid;
  const std::size_t start = fingerprint->offset - kAttributeHeaderSize;
  const auto part = covered(message, start, kAttributeHeaderSize + kFingerprintSize);
  const std::uint32_t crc = crc32(part.rest, crc32(part.header));
  const std::uint32_t carried = read_u32(message.value(*fingerprint).data());
  return (crc ^ kFingerprintXor) == carried ? FingerprintCheck::Valid : FingerprintCheck::Invalid;
}

}  // namespace palvony::turn::stun
