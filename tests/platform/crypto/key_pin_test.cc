#include "platform/crypto/key_pin.hpp"

#include <gtest/gtest.h>

namespace palvony::crypto {
namespace {

// A P-256 certificate and its pin as OpenSSL's command line computes it:
//   openssl x509 -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64
constexpr std::string_view kCertificate = R"(-----BEGIN CERTIFICATE-----
MIIBfTCCASOgAwIBAgIUDkCA6nWJcc9hZHkfppKmpFjgX14wCgYIKoZIzj0EAwIw
EzERMA8GA1UEAwwIcGluLnRlc3QwIBcNMjYxMjMxMTYxNzI3WhgPMjEyNjEyMDcx
NjE3MjdaMBMxETAPBgNVBAMMCHBpbi50ZXN0MFkwEwYHKoZIzj0CAQYIKoZIzj0D
AQcDQgAEofDuJB6k30kt0+fDvVI4e/MGAHEdRlj4YDcM6j69ajcIMhBGya9XYiTD
dD2NbfZzZZlp48wbPcgxuiAFI5zrNKNTMFEwHQYDVR0OBBYEFLPLt5M20Cy4/j6m
JMh6pHgWJ8TSMB8GA1UdIwQYMBaAFLPLt5M20Cy4/j6mJMh6pHgWJ8TSMA8GA1Ud
EwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDSAAwRQIgIt2Qnsb55bFu4YYUD+kcBTBP
Kmm6RK2JCopJZisFSxUCIQDe6yvf4IisxbOJ+bT7KslB3U01ExrE3yB2krPbAabt
Tg==
-----END CERTIFICATE-----
)";

TEST(PublicKeyPin, IsTheDigestOfTheCertificatesPublicKey) {
  EXPECT_EQ(public_key_pin(kCertificate), "Mu6aoXF1p9c205kY8VCXhzIyY/aqa86Xjo0hHGOmN/s=");
}

TEST(PublicKeyPin, AnswersNothingForWhatIsNoCertificate) {
  std::string cut(kCertificate.substr(0, 200));
  for (std::string_view text : {std::string_view{}, std::string_view{"not a certificate"}, std::string_view{cut}}) {
    EXPECT_EQ(public_key_pin(text), std::nullopt) << text.size() << " bytes";
  }
}

}  // namespace
}  // namespace palvony::crypto
