#include "platform/crypto/base64.hpp"

#include <gtest/gtest.h>

namespace palvony::crypto {
namespace {

struct Vector {
  std::string_view data;
  std::string_view standard;
  std::string_view url;
};

// RFC 4648 section 10, and two bytes that reach the alphabets' last two characters.
constexpr Vector kVectors[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xfb\xff", "+/8=", "-_8"},
};

TEST(Base64, Rfc4648Vectors) {
  for (const auto& vector : kVectors) {
    SCOPED_TRACE(vector.standard);
    const Bytes data(vector.data.begin(), vector.data.end());
    EXPECT_EQ(base64_encode(data), vector.standard);
    EXPECT_EQ(base64url_encode(data), vector.url);
    EXPECT_EQ(base64_decode(vector.standard), data);
    EXPECT_EQ(base64url_decode(vector.url), data);
  }
}

TEST(Base64, StandardDecoderIsStrict) {
  constexpr std::string_view kRefused[] = {
      "Zm8",       // padding missing
      "Zg=",       // length not a multiple of four
      "Zh==",      // leftover bits not zero
      "Zm9=",      // leftover bits not zero
      "Zg==Zg==",  // padding inside
      "Z===",      // three padding characters
      "====",
      "Zm9v\n",
      "Zm 9v",
      "-_8=",      // URL alphabet
  };
  for (const auto text : kRefused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(base64_decode(text));
  }
}

TEST(Base64, UrlDecoderIsStrict) {
  constexpr std::string_view kRefused[] = {
      "Zm8=",   // padding
      "Z",      // a lone character carries no byte
      "Zm9vY",
      "Zh",     // leftover bits not zero
      "+/8",    // standard alphabet
      "Zm9v.",
      std::string_view("Zm\0v", 4),
  };
  for (const auto text : kRefused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(base64url_decode(text));
  }
}

}  // namespace
}  // namespace palvony::crypto
