// desktop_info: what the companion is and can do, for the service's page.
#pragma once

#include <nlohmann/json.hpp>

#include "app/build_settings.hpp"

namespace palvony::app {

// The description answered to the page.
nlohmann::ordered_json companion_description(const BuildSettings& settings = build_settings());

}  // namespace palvony::app
