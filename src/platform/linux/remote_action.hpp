// Activates an action of a running GApplication over the session bus (org.gtk.Actions on the
// object its application id names), with GIO alone: no display, no toolkit, and nothing started
// when no instance runs (no bus activation).
//
//   auto sent = platform::activate_remote_action("app.palvony.desktop", "ptt-press");
//
// Blocks the calling thread until the instance answers, at most `timeout`.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace palvony::platform {

struct RemoteActionFailure {
  enum class Kind {
    NotRunning,  // no program owns the application id on the session bus, or there is no bus
    Failed,      // no session bus, or the instance refused or did not answer
  };
  Kind kind;
  std::string reason;  // English, from GIO
};

// "/app/palvony/desktop" for "app.palvony.desktop", as GApplication exports itself.
std::string application_object_path(std::string_view application_id);

core::Expected<void, RemoteActionFailure> activate_remote_action(
    std::string_view application_id, std::string_view action,
    std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace palvony::platform
