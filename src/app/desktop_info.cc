#include "app/desktop_info.hpp"

namespace palvony::app {

nlohmann::ordered_json companion_description(const BuildSettings& settings) {
  return {
      {"protocol", settings.protocol},
      {"version", settings.version},
      {"platform", settings.platform},
      {"arch", settings.arch},
      {"capabilities",
       {{"processes", true},
        {"globalShortcuts", true},
        {"overlay", true},
        {"vr", false},
        {"relay", true},
        {"notifications", true}}},
  };
}

boost::asio::awaitable<core::CommandReply> desktop_info(platform::CommandContext& context,
                                                        platform::Invocation invocation) {
  auto admitted = co_await context.admit(invocation);
  if (!admitted) co_return core::to_reply(core::unexpected(std::move(admitted).error()));
  co_return companion_description();
}

}  // namespace palvony::app
