/*
 * Turns sample GError values into the reason words given for a failed load, and checks that errors
 * which are not to be reported give none.
 */
#include "platform/gtk/load_failure.hpp"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include "platform/gtk/gtk_shell_private.hpp"

namespace palvony::platform::gtk {
namespace {

// The domain counts as well as the code: a cancelled G_IO_ERROR is a time-out, while WebKit's own
// cancelled error is not reported. An unknown domain falls back to "error".
TEST(LoadFailureReason, ByErrorAsTheNetworkProcessReportsIt) {
  struct Case {
    GQuark domain;
    int code;
    const char* reason;  // nullptr: not reported
  };
  // Domains such as G_IO_ERROR are macros that call a function for the quark, so the table is
  // built at run time and cannot be constexpr.
  const Case cases[] = {
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, "network"},
      {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, "network"},
      {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, "network"},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "timeout"},
      {G_IO_ERROR, G_IO_ERROR_CANCELLED, "timeout"},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, "dns"},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, "dns"},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, "tls"},
      {G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE, "tls"},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT, "network"},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, "error"},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, nullptr},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, nullptr},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT, nullptr},
      {WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_NETWORK, nullptr},
      {g_quark_from_static_string("something-else"), 1, "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(g_quark_to_string(c.domain)) + " " + std::to_string(c.code));
    GError* error = g_error_new_literal(c.domain, c.code, "test");
    const auto reason = load_failure_reason(error);
    // The reason is read after the error is freed, so it must not point into it.
    g_error_free(error);
    if (c.reason == nullptr) {
      EXPECT_FALSE(reason.has_value()) << *reason;
    } else {
      ASSERT_TRUE(reason.has_value());
      EXPECT_EQ(*reason, c.reason);
    }
  }
}

}  // namespace
}  // namespace palvony::platform::gtk
