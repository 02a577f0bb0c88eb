// What the files of the Chromium shell share: one record per window and the protocol binding's name.
#pragma once

#include <glib.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/guarded.hpp"
#include "platform/chromium/chromium_shell.hpp"

namespace palvony::platform::chromium {

using core::guarded;
using nlohmann::json;

// The app window's own first page, which it shows until it is set up.
inline constexpr std::string_view kStartPage = "data:text/html,";

// The protocol binding each document of a window gets; the page side takes it away at once.
inline constexpr std::string_view kBinding = "__palvonyPost";

// A script compiled into the program (bridge_page.js, window_guard.js, ...).
std::string_view embedded_script(std::string_view name);

// The bridge's page side for a shell whose answers reach the page under `deliver_name`.
std::string bridge_page_script(const std::string& deliver_name);

struct ChromiumShell::Window {
  WindowId id = 0;
  std::string label;
  WindowOptions options;
  std::string target_id;   // also the id of its main frame
  std::string session_id;  // empty until the engine has attached
  bool ready = false;      // set up and told to load its first page
  // Set up, waiting for its start page to commit before it loads its first page: a load sent
  // before would be cancelled by that commit, and sent twice.
  bool awaiting_start = false;
  // The last address the top frame showed that the rule allows: where a navigation that
  // bypassed the rule is sent back to.
  std::string allowed_address;
  // The latest load this shell started: the program's own choice, not judged by the rule.
  std::string shell_load;
  // The top frame's document request in flight, its address (after redirects) and its timer.
  std::string document_request;
  std::string document_address;
  unsigned load_timer = 0;
  bool timed_out = false;
  // When its page last crashed: a second crash soon after is not loaded again.
  std::optional<std::chrono::steady_clock::time_point> last_crash;

  // The script contexts of its page's frames, as the engine announces them.
  struct Context {
    std::string frame_id;
    bool is_default = false;
    std::string origin;
  };
  std::map<int, Context> contexts;
  // The top frame's page context: where answers and shell events go.
  int main_context = 0;
  bridge::InFlightBudget budget;
  // Answers and events waiting for the next delivery, with the context each goes to, in order.
  std::vector<std::pair<int, std::string>> outbox;
};

}  // namespace palvony::platform::chromium
