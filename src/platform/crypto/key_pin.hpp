// A certificate's public-key pin: the Base64 of the SHA-256 of its SubjectPublicKeyInfo (RFC 7469
// section 2.4), the form web engines take to trust one key besides the system's store.
//
//   auto pin = crypto::public_key_pin(pem_text);  // "Z2Jf…="
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace palvony::crypto {

// None when `pem` holds no readable X.509 certificate.
std::optional<std::string> public_key_pin(std::string_view pem);

}  // namespace palvony::crypto
