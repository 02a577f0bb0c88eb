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

}  // namespace palvony::app
