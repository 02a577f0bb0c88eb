// Hex test data, written as the RFCs print it: "00 01 00 58 ..." or "8493fbc5...", any spacing.
#pragma once

#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace palvony::testing {

// Throws on anything but hex digits and white space, and on an odd count of digits, so a typo in
// a vector fails the test instead of testing other bytes.
inline std::vector<std::uint8_t> from_hex(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  int high = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    if (v < 0) throw std::invalid_argument("not hex");
    if (high < 0) {
      high = v;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits");
  return bytes;
}

// Lower-case digits, bytes joined by `separator`.
template <typename Bytes>
std::string to_hex(const Bytes& bytes, std::string_view separator = "") {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : bytes) {
    if (!text.empty()) text += separator;
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

// "01 02 03": how the STUN tests write datagrams.
template <typename Bytes>
std::string spaced_hex(const Bytes& bytes) {
  return to_hex(bytes, " ");
}

}  // namespace palvony::testing
