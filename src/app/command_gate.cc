#include "app/command_gate.hpp"

#include "app/messages.hpp"
#include "core/url.hpp"

namespace palvony::app {

namespace {

std::optional<std::string> host_of(std::string_view origin) {
  auto url = core::parse_url(origin);
  return url ? url->host : std::nullopt;
}

core::Unexpected<core::CommandError> refused() { return core::command_error(std::string(messages::kReservedCommand)); }

}  // namespace

platform::AdmittedOrigin judge_command_origin(const std::optional<std::string>& address, std::string_view label,
                                              const BuildSettings& settings) {
  if (!address) return core::command_error(std::string(messages::kOriginUnavailable));
  if (label != "main") return refused();
  const auto url = core::parse_url(*address);
  if (!url || url->scheme != "https" || !url->host) return refused();
  if (*url->host != host_of(settings.service_origin) && *url->host != host_of(settings.service_origin_www)) {
    return refused();
  }
  if (url->port) return refused();
  return url->origin();
}

platform::AdmittedOrigin judge_call_origin(const std::optional<std::string>& address, std::string_view label,
                                           std::string_view caller_origin, const BuildSettings& settings) {
  auto admitted = judge_command_origin(address, label, settings);
  if (!admitted) return admitted;
  // An opaque or unreadable caller origin has no host and matches nothing.
  const auto caller = core::parse_url(caller_origin);
  if (!caller || !caller->host || caller->origin() != *admitted) return refused();
  return admitted;
}

boost::asio::awaitable<platform::AdmittedOrigin> check_command_origin(platform::Shell& shell,
                                                                      platform::WindowId window,
                                                                      std::optional<std::string> caller_origin) {
  const auto view = shell.window_view(window);
  if (!view) co_return judge_command_origin(std::nullopt, "");
  if (!caller_origin) co_return judge_command_origin(view->address, view->label);
  co_return judge_call_origin(view->address, view->label, *caller_origin);
}

}  // namespace palvony::app
