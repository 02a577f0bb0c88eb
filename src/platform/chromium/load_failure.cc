#include "platform/chromium/load_failure.hpp"

namespace palvony::platform::chromium {

namespace {

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

std::optional<std::string_view> load_failure_reason(std::string_view error) {
  if (starts_with(error, "net::")) error.remove_prefix(5);
  if (error == "ERR_ABORTED" || error == "ERR_BLOCKED_BY_CLIENT") return std::nullopt;
  if (error == "ERR_NAME_NOT_RESOLVED" || error == "ERR_NAME_RESOLUTION_FAILED" || error == "ERR_DNS_TIMED_OUT") {
    return kFailureDns;
  }
  if (starts_with(error, "ERR_CERT_") || starts_with(error, "ERR_SSL_") || error == "ERR_BAD_SSL_CLIENT_AUTH_CERT") {
    return kFailureTls;
  }
  if (error == "ERR_TIMED_OUT" || error == "ERR_CONNECTION_TIMED_OUT") return kFailureTimeout;
  for (std::string_view network : {"ERR_CONNECTION_REFUSED", "ERR_CONNECTION_RESET", "ERR_CONNECTION_CLOSED",
                                   "ERR_CONNECTION_ABORTED", "ERR_CONNECTION_FAILED", "ERR_ADDRESS_UNREACHABLE",
                                   "ERR_ADDRESS_INVALID", "ERR_INTERNET_DISCONNECTED", "ERR_NETWORK_CHANGED",
                                   "ERR_EMPTY_RESPONSE", "ERR_NETWORK_ACCESS_DENIED"}) {
    if (error == network) return kFailureNetwork;
  }
  return kFailureOther;
}

}  // namespace palvony::platform::chromium
