/*
 * Maps Chromium's network error names to the short reasons of load_failure_reason, and checks that
 * cancelled loads give no reason at all.
 */
#include "platform/chromium/load_failure.hpp"

#include <gtest/gtest.h>

namespace palvony::platform::chromium {
namespace {

TEST(ChromiumLoadFailure, TheEnginesNetworkErrorsByKind) {
  struct Case {
    const char* error;
    std::optional<std::string_view> reason;
  };
  // Order matters if names are matched by prefix: ERR_CONNECTION_TIMED_OUT must give "timeout",
  // although other ERR_CONNECTION_ names give "network". A name of no known kind still gives
  // "error", so std::nullopt is left to mean that nothing failed.
  const Case cases[] = {
      {"net::ERR_CONNECTION_REFUSED", "network"},
      {"net::ERR_CONNECTION_RESET", "network"},
      {"net::ERR_ADDRESS_UNREACHABLE", "network"},
      {"net::ERR_INTERNET_DISCONNECTED", "network"},
      {"net::ERR_NAME_NOT_RESOLVED", "dns"},
      {"net::ERR_CERT_AUTHORITY_INVALID", "tls"},
      {"net::ERR_SSL_PROTOCOL_ERROR", "tls"},
      {"net::ERR_TIMED_OUT", "timeout"},
      {"net::ERR_CONNECTION_TIMED_OUT", "timeout"},
      {"net::ERR_INVALID_RESPONSE", "error"},
      {"", "error"},
      // Cancellations: a newer load, a stop, a request the shell refused.
      {"net::ERR_ABORTED", std::nullopt},
      {"net::ERR_BLOCKED_BY_CLIENT", std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.error);
    EXPECT_EQ(load_failure_reason(test.error), test.reason);
  }
}

}  // namespace
}  // namespace palvony::platform::chromium
