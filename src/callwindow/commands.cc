#include "callwindow/commands.hpp"

#include <array>
#include <optional>

#include "callwindow/messages.hpp"
#include "callwindow/overlay_state.hpp"
#include "core/arguments.hpp"
#include "core/json_reader.hpp"

namespace palvony::callwindow {

namespace {

using core::CommandOutcome;
using core::CommandReply;
using platform::Shell;

// What a command answers when it has nothing to report.
const nlohmann::ordered_json kNull = nullptr;

constexpr std::array<std::string_view, 4> kActions = {"mute", "deafen", "hangup", "open"};

bool is_call_window_action(std::string_view action) {
  for (auto known : kActions) {
    if (known == action) return true;
  }
  return false;
}

// One main-thread step, so that two concurrent opens cannot both find no window and create two.
CommandOutcome open_or_hide(Shell& shell, bool enabled) {
  if (auto existing = shell.find_window(kCallWindowLabel)) {
    if (enabled) {
      if (!shell.show(*existing)) return core::command_error(messages::kShowFailed);
    } else {
      if (!shell.hide(*existing)) return core::command_error(messages::kHideFailed);
    }
    return kNull;
  }
  if (!enabled) return kNull;
  auto created = shell.create_window(call_window_options());
  if (!created) return core::command_error(messages::kCreateFailed);
  // The window stays open even when this fails.
  if (!shell.set_ignore_mouse(*created, false)) return core::command_error(messages::kClickThroughUnavailable);
  return kNull;
}

// What the caller of desktop_overlay_action is, read in one main-thread step.
struct Caller {
  std::optional<std::string> address;
  bool is_call_window = false;
  bool on_local_page = false;
  std::optional<platform::WindowId> main_window;
};

}  // namespace

platform::WindowOptions call_window_options() {
  platform::WindowOptions options;
  options.label = std::string(kCallWindowLabel);
  options.address = std::string(kCallWindowPage);
  options.page = platform::PageKind::Local;
  options.title = std::string(messages::kWindowTitle);
  options.inner_size = {360, 340};
  options.minimum_size = platform::Size{280, 220};
  options.position = platform::Point{20, 40};
  options.always_on_top = true;
  options.decorations = true;
  options.resizable = true;
  options.focus_when_shown = false;
  return options;
}

std::string call_window_action_script(std::string_view action) {
  nlohmann::ordered_json detail = {{"action", std::string(action)}};
  return "window.dispatchEvent(new CustomEvent('palvony:call-window-action',{detail:" + core::write_json(detail) +
         "}))";
}

core::Expected<void, core::CommandError> vr_overlay(bool, std::string_view hand) {
  if (hand != "left" && hand != "right") return core::command_error(messages::kInvalidHand);
  return core::command_error(messages::kVrOverlayUnavailable);
}

void switch_off_vr_overlay() { (void)vr_overlay(false, "left"); }

namespace {

struct OverlayArguments {
  bool enabled = false;

  static core::Expected<OverlayArguments, core::BridgeError> decode(const core::Arguments& arguments) {
    auto enabled = arguments.boolean("enabled");
    if (!enabled) return core::unexpected(std::move(enabled).error());
    return OverlayArguments{*enabled};
  }
};

struct OverlayStateArguments {
  OverlayState state;

  static core::Expected<OverlayStateArguments, core::BridgeError> decode(const core::Arguments& arguments) {
    auto value = arguments.value("state");
    if (!value) return core::unexpected(std::move(value).error());
    auto state = read_overlay_state(*value);
    if (!state) return core::unexpected(arguments.error("state", state.error()));
    return OverlayStateArguments{std::move(*state)};
  }
};

struct OverlayActionArguments {
  std::string action;

  static core::Expected<OverlayActionArguments, core::BridgeError> decode(const core::Arguments& arguments) {
    auto action = arguments.text("action");
    if (!action) return core::unexpected(std::move(action).error());
    return OverlayActionArguments{std::move(*action)};
  }
};

struct VrOverlayArguments {
  bool enabled = false;
  std::string hand;

  static core::Expected<VrOverlayArguments, core::BridgeError> decode(const core::Arguments& arguments) {
    auto enabled = arguments.boolean("enabled");
    if (!enabled) return core::unexpected(std::move(enabled).error());
    auto hand = arguments.text("hand");
    if (!hand) return core::unexpected(std::move(hand).error());
    return VrOverlayArguments{*enabled, std::move(*hand)};
  }
};

// The gate of desktop_overlay_action: the call window may not pass the main window's gate
// itself, so it is judged here, with the action it asks for, and then the main window that the
// action reaches is put through that gate. It admits the main window.
class CallWindowGate {
 public:
  using Admission = platform::WindowId;
  explicit CallWindowGate(platform::CommandContext& context) : m_context(&context) {}

  boost::asio::awaitable<core::Expected<platform::WindowId, core::CommandError>> admit(
      const platform::Invocation& invocation, const OverlayActionArguments& arguments) const {
    const auto window = invocation.window;
    const Caller caller = co_await m_context->on_main([window](Shell& shell) {
      Caller seen;
      seen.address = shell.current_address(window);
      seen.is_call_window = shell.window_label(window) == std::optional<std::string>(kCallWindowLabel);
      seen.on_local_page = seen.address && shell.is_local_address(*seen.address);
      seen.main_window = shell.find_window(kMainWindowLabel);
      return seen;
    });
    if (!caller.address) co_return core::command_error(messages::kOriginUnavailable);
    if (!caller.is_call_window || !caller.on_local_page || !is_call_window_action(arguments.action)) {
      co_return core::command_error(messages::kActionNotAllowed);
    }
    if (!caller.main_window) co_return core::command_error(messages::kApplicationUnavailable);

    auto admitted = co_await m_context->check_origin(*caller.main_window, std::nullopt);
    if (!admitted) co_return core::unexpected(std::move(admitted).error());
    co_return *caller.main_window;
  }

 private:
  platform::CommandContext* m_context;
};

auto overlay_command(platform::CommandContext& context) {
  return platform::Command("desktop_overlay", platform::MainWindowGate(context),
                           [&context](OverlayArguments arguments, std::string) -> boost::asio::awaitable<CommandOutcome> {
                             co_return co_await context.on_main([enabled = arguments.enabled](Shell& shell) {
                               return open_or_hide(shell, enabled);
                             });
                           });
}

auto overlay_state_command(platform::CommandContext& context) {
  return platform::Command(
      "desktop_overlay_state", platform::MainWindowGate(context),
      [&context](OverlayStateArguments arguments, std::string) -> boost::asio::awaitable<CommandOutcome> {
        if (!fits_overlay_limits(arguments.state)) co_return core::command_error(messages::kStateTooLarge);

        // Forwarded and forgotten here; a call window still loading its page is shown it once
        // the page listens (the shell holds the last one until then).
        const nlohmann::json payload = overlay_payload(arguments.state);
        const bool sent = co_await context.on_main([&payload](Shell& shell) {
          return shell.emit_event(kCallWindowLabel, kOverlayEvent, payload).has_value();
        });
        if (!sent) co_return core::command_error(messages::kOverlayUnavailable);
        co_return kNull;
      });
}

auto overlay_action_command(platform::CommandContext& context) {
  return platform::Command(
      "desktop_overlay_action", CallWindowGate(context),
      [&context](OverlayActionArguments arguments,
                 platform::WindowId main_window) -> boost::asio::awaitable<CommandOutcome> {
        if (arguments.action == "open") {
          co_await context.on_main([main_window](Shell& shell) { platform::bring_forward(shell, main_window); });
          co_return kNull;
        }

        const std::string script = call_window_action_script(arguments.action);
        const bool started = co_await context.on_main([main_window, &script](Shell& shell) {
          return shell.evaluate_script(main_window, script).has_value();
        });
        if (!started) co_return core::command_error(messages::kActionFailed);
        co_return kNull;
      });
}

auto vr_overlay_command(platform::CommandContext& context) {
  return platform::Command("desktop_vr_overlay", platform::MainWindowGate(context),
                           [](VrOverlayArguments arguments, std::string) -> boost::asio::awaitable<CommandOutcome> {
                             auto answer = vr_overlay(arguments.enabled, arguments.hand);
                             if (!answer) co_return core::unexpected(std::move(answer).error());
                             co_return kNull;
                           });
}

}  // namespace

boost::asio::awaitable<CommandReply> desktop_overlay(platform::CommandContext& context,
                                                     platform::Invocation invocation) {
  return overlay_command(context)(std::move(invocation));
}

boost::asio::awaitable<CommandReply> desktop_overlay_state(platform::CommandContext& context,
                                                           platform::Invocation invocation) {
  return overlay_state_command(context)(std::move(invocation));
}

boost::asio::awaitable<CommandReply> desktop_overlay_action(platform::CommandContext& context,
                                                            platform::Invocation invocation) {
  return overlay_action_command(context)(std::move(invocation));
}

boost::asio::awaitable<CommandReply> desktop_vr_overlay(platform::CommandContext& context,
                                                        platform::Invocation invocation) {
  return vr_overlay_command(context)(std::move(invocation));
}

void add_callwindow_commands(platform::CommandTable& table, platform::CommandContext& context) {
  table.add(overlay_command(context));
  table.add(overlay_state_command(context));
  table.add(overlay_action_command(context));
  table.add(vr_overlay_command(context));
}

}  // namespace palvony::callwindow
