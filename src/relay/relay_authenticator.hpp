// The TURN server's authentication hook: admits only the lease's peers and derives each client's
// long-term credential key (RFC 5389 section 15.4) from time-limited credentials, whose password
// is base64(HMAC-SHA1(turn secret, user name)) and whose user name starts with its expiry time.
//
//   relay::RelayAuthenticator authenticator(policy);
//   auto key = authenticator.authenticate("1800000300:node:peer", relay::kRelayRealm, source);
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "relay/relay_policy.hpp"
#include "turn/hooks.hpp"

namespace palvony::relay {

inline constexpr std::string_view kRelayRealm = "palvony-relay";
inline constexpr std::size_t kLongestUsername = 240;
// A user name's time must lie after now and at most this far ahead, in seconds.
inline constexpr std::uint64_t kCredentialWindow = 600;

class RelayAuthenticator final : public turn::AuthHandler {
 public:
  explicit RelayAuthenticator(std::shared_ptr<RelayPolicy> policy) : m_policy(std::move(policy)) {}

  // The key MD5(username ":" realm ":" password), or one of hook_errors' texts.
  core::Expected<turn::CredentialKey, std::string> authenticate(std::string_view username, std::string_view realm,
                                                                const turn::udp::endpoint& source) override;

 private:
  std::shared_ptr<RelayPolicy> m_policy;
};

}  // namespace palvony::relay
