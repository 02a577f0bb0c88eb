/*
 * Checks ed25519_verify from both sides: published vectors must verify, and the same material with
 * one part altered must not. Keys, messages and signatures are kept as hexadecimal and decoded
 * just before each call.
 */
#include "platform/crypto/ed25519.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "support/hex.hpp"

namespace palvony::crypto {
namespace {

using testing::from_hex;

struct Vector {
  std::string_view public_key;
  std::string_view message;
  std::string_view signature;
};

// RFC 8032 section 7.1, TEST 1 to 3.
constexpr Vector kVectors[] = {
    {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

// The copy has no bounds check, so the text must not decode to more bytes than the key holds; 64
// digits give the 32 bytes of an Ed25519 key. A shorter text would leave zeros at the end.
Ed25519PublicKey key_of(std::string_view hex) {
  Ed25519PublicKey key{};
  const auto bytes = from_hex(hex);
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

TEST(Ed25519, Rfc8032VectorsVerify) {
  for (const auto& vector : kVectors) {
    SCOPED_TRACE(vector.public_key);
    EXPECT_TRUE(ed25519_verify(key_of(vector.public_key), from_hex(vector.message), from_hex(vector.signature)));
  }
}

TEST(Ed25519, AlteredInputsFail) {
  // This vector has a one-byte message, so there is a byte 0 to flip below; the first vector's
  // message is empty.
  const auto& vector = kVectors[1];
  const auto key = key_of(vector.public_key);
  const auto message = from_hex(vector.message);
  const auto signature = from_hex(vector.signature);

  auto flipped_message = message;
  flipped_message[0] ^= 0x01;
  EXPECT_FALSE(ed25519_verify(key, flipped_message, signature));

  // A signature is 64 bytes: the point R in the first 32 and the scalar S in the last 32. Position
  // 0 falls in R, 40 and 63 in S.
  for (const std::size_t at : {std::size_t{0}, std::size_t{40}, std::size_t{63}}) {
    SCOPED_TRACE(at);
    auto flipped = signature;
    flipped[at] ^= 0x01;
    EXPECT_FALSE(ed25519_verify(key, message, flipped));
  }

  EXPECT_FALSE(ed25519_verify(key_of(kVectors[0].public_key), message, signature));  // another key
  EXPECT_FALSE(ed25519_verify(key, message, ByteView(signature).first(63)));
  auto longer = signature;
  longer.push_back(0);
  // The first 64 bytes are still the valid signature, so a verifier that ignored the length would
  // accept this.
  EXPECT_FALSE(ed25519_verify(key, message, longer));
  EXPECT_FALSE(ed25519_verify(key, message, {}));
}

}  // namespace
}  // namespace palvony::crypto
