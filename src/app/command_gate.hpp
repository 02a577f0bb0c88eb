// The command gate: a command's body runs only for the main window while it shows the service's
// own origin (or its www variant) over https without an explicit port, and, for a page's own
// call, only while that page is of the calling document's origin. The gate answers the origin it
// admitted, which is where the command's requests to the service go: the window's address is
// read once, here, and never again on the way.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/build_settings.hpp"
#include "core/command.hpp"
#include "platform/command_context.hpp"
#include "platform/shell.hpp"

namespace palvony::app {

// The decision on what the calling window shows now; `address` is none when it cannot be read.
// Answers the admitted page's origin ("https://palvony.app").
platform::AdmittedOrigin judge_command_origin(const std::optional<std::string>& address, std::string_view label,
                                              const BuildSettings& settings = build_settings());

// The same decision for a page's own call: the window's page must also be of `caller_origin`, the
// origin of the document that made the call. A page that navigated away since is refused.
platform::AdmittedOrigin judge_call_origin(const std::optional<std::string>& address, std::string_view label,
                                           std::string_view caller_origin,
                                           const BuildSettings& settings = build_settings());

// Judges the window's label and the address it shows now, with the caller's origin when there is
// one. It needs no trip to the main thread: the shell keeps both readable from any thread.
boost::asio::awaitable<platform::AdmittedOrigin> check_command_origin(platform::Shell& shell,
                                                                      platform::WindowId window,
                                                                      std::optional<std::string> caller_origin);

}  // namespace palvony::app
