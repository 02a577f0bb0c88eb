/*
 * Checks hmac_sha1 and md5 against published vectors. Both tests turn text into bytes with
 * bytes_of, require that a digest was produced, and compare it in lower-case hexadecimal.
 */
#include "platform/crypto/digest.hpp"

#include <string>

#include <gtest/gtest.h>

#include "support/hex.hpp"

namespace palvony::crypto {
namespace {

using testing::from_hex;
using testing::to_hex;

TEST(HmacSha1, Rfc2202Vectors) {
  struct Case {
    std::string key;
    std::string data;
    std::string_view digest;
  };
  // The 80-byte key is longer than SHA-1's 64-byte block, so HMAC must hash it before use; the
  // 20-byte keys are only padded with zeros to the block size.
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {"", "", "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.digest);
    const auto digest = hmac_sha1(bytes_of(c.key), bytes_of(c.data));
    // Stops the test here on failure, because the next line dereferences the result.
    ASSERT_TRUE(digest);
    EXPECT_EQ(to_hex(*digest), c.digest);
  }
}

TEST(Md5, Rfc1321Vectors) {
  struct Case {
    std::string_view data;
    std::string_view digest;
  };
  // The 80-digit message does not fit in one 64-byte MD5 block, so it also covers carrying the
  // state from one block to the next.
  constexpr Case kCases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.data);
    const auto digest = md5(bytes_of(c.data));
    ASSERT_TRUE(digest);
    EXPECT_EQ(to_hex(*digest), c.digest);
  }
}

}  // namespace
}  // namespace palvony::crypto
