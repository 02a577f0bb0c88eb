/*
 * Checks the text form of UUIDs in both directions and the random generator. One sample value ties
 * formatting and parsing together, and generated values go through both.
 */
#include "platform/crypto/uuid.hpp"

#include <set>

#include <gtest/gtest.h>

namespace palvony::crypto {
namespace {

constexpr Uuid kSample = {0x1b, 0x4e, 0x28, 0xba, 0x2f, 0xa1, 0x11, 0xd2,
                          0x88, 0x3f, 0x00, 0x16, 0xd3, 0xcc, 0xa4, 0x27};

TEST(Uuid, FormatsLowerCaseHyphenated) {
  EXPECT_EQ(format_uuid(kSample), "1b4e28ba-2fa1-11d2-883f-0016d3cca427");
}

TEST(Uuid, ParsesEveryAcceptedForm) {
  constexpr std::string_view kAccepted[] = {
      "1b4e28ba-2fa1-11d2-883f-0016d3cca427",
      "1B4E28BA-2FA1-11D2-883F-0016D3CCA427",
      "1b4e28ba2fa111d2883f0016d3cca427",
      "1B4E28BA2fa111d2883F0016D3CCA427",
      "{1b4e28ba-2fa1-11d2-883f-0016d3cca427}",
      "urn:uuid:1b4e28ba-2fa1-11d2-883f-0016d3cca427",
  };
  for (const auto text : kAccepted) {
    SCOPED_TRACE(text);
    const auto parsed = parse_uuid(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, kSample);
  }
}

TEST(Uuid, RefusesOtherForms) {
  // Several entries have the right length, so counting characters is not enough: the one with the
  // moved hyphen has 36, like the usual form, and the unhyphenated one ending in g has 32.
  constexpr std::string_view kRefused[] = {
      "",
      "1b4e28ba-2fa1-11d2-883f-0016d3cca42",     // one digit short
      "1b4e28ba-2fa1-11d2-883f-0016d3cca4271",   // one digit more
      "1b4e28ba2fa1-11d2-883f-0016d3cca4270",    // hyphen moved
      "1b4e28ba-2fa1-11d2-883f+0016d3cca427",
      "1b4e28ba-2fa1-11d2-883f-0016d3cca42g",
      "1b4e28ba2fa111d2883f0016d3cca42g",
      "{1b4e28ba2fa111d2883f0016d3cca427}",      // braces need hyphens
      "{1b4e28ba-2fa1-11d2-883f-0016d3cca427",
      "urn:uuid:1b4e28ba2fa111d2883f0016d3cca427",
      "urn:uuid:{1b4e28ba-2fa1-11d2-883f-0016d3cca427}",
      " 1b4e28ba-2fa1-11d2-883f-0016d3cca427",
      "1b4e28ba-2fa1-11d2-883f-0016d3cca427 ",
  };
  for (const auto text : kRefused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_uuid(text));
  }
}

TEST(Uuid, GeneratesVersion4Variant10) {
  std::set<Uuid> seen;
  for (int i = 0; i < 64; ++i) {
    const auto uuid = generate_uuid_v4();
    ASSERT_TRUE(uuid);
    // The version is the high half of byte 6, and the variant is the top two bits of byte 8: 0x88
    // >> 6, for example, is 0b10.
    EXPECT_EQ((*uuid)[6] >> 4, 4);
    EXPECT_EQ((*uuid)[8] >> 6, 0b10);
    const auto text = format_uuid(*uuid);
    // Eight digits, a hyphen, four digits and a hyphen fill positions 0 to 13, so 14 is the first
    // digit of byte 6.
    EXPECT_EQ(text[14], '4');
    EXPECT_EQ(parse_uuid(text), uuid);
    seen.insert(*uuid);
  }
  // Version 4 leaves 122 random bits, so a repeat among 64 values points to a broken generator
  // rather than to chance.
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace palvony::crypto
