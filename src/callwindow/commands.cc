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

core::Unexpected<core::CommandError> fail(std::string_view message) {
  return core::command_error(std::string(message));
}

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
      if (!shell.show(*existing)) return fail(messages::kShowFailed);
    } else {
      if (!shell.hide(*existing)) return fail(messages::kHideFailed);
    }
    return kNull;
  }
  if (!enabled) return kNull;
  auto created = shell.create_window(call_window_options());
  if (!created) return fail(messages::kCreateFailed);
  // The window stays open even when this fails.
  if (!shell.set_ignore_mouse(*created, false)) return fail(messages::kClickThroughUnavailable);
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
  if (hand != "left" && hand != "right") return fail(messages::kInvalidHand);
  return fail(messages::kVrOverlayUnavailable);
}

void switch_off_vr_overlay() { (void)vr_overlay(false, "left"); }

boost::asio::awaitable<CommandReply> desktop_overlay(platform::CommandContext& context,
                                                     platform::Invocation invocation) {
  core::Arguments args(invocation.arguments, invocation.command);
  auto enabled = args.boolean("enabled");
  if (!enabled) co_return core::refused(std::move(enabled).error());

  auto admitted = co_await context.admit(invocation);
  if (!admitted) co_return core::to_reply(core::unexpected(std::move(admitted).error()));

  co_return core::to_reply(co_await context.on_main([enabled = *enabled](Shell& shell) {
    return open_or_hide(shell, enabled);
  }));
}

boost::asio::awaitable<CommandReply> desktop_overlay_state(platform::CommandContext& context,
                                                           platform::Invocation invocation) {
  core::Arguments args(invocation.arguments, invocation.command);
  auto value = args.value("state");
  if (!value) co_return core::refused(std::move(value).error());
  auto state = read_overlay_state(*value);
  if (!state) co_return core::refused(args.error("state", state.error()));

  auto admitted = co_await context.admit(invocation);
  if (!admitted) co_return core::to_reply(core::unexpected(std::move(admitted).error()));

  if (!fits_overlay_limits(*state)) co_return core::to_reply(fail(messages::kStateTooLarge));

  // Forwarded and forgotten: the native side keeps no copy of the state.
  const nlohmann::json payload = overlay_payload(*state);
  const bool sent = co_await context.on_main([&payload](Shell& shell) {
    return shell.emit_event(kCallWindowLabel, kOverlayEvent, payload).has_value();
  });
  if (!sent) co_return core::to_reply(fail(messages::kOverlayUnavailable));
  co_return kNull;
}

boost::asio::awaitable<CommandReply> desktop_overlay_action(platform::CommandContext& context,
                                                            platform::Invocation invocation) {
  core::Arguments args(invocation.arguments, invocation.command);
  auto action = args.text("action");
  if (!action) co_return core::refused(std::move(action).error());

  // The call window may not pass the gate itself: it is checked here, then the gate is applied
  // to the main window that the action reaches.
  const auto window = invocation.window;
  const Caller caller = co_await context.on_main([window](Shell& shell) {
    Caller seen;
    seen.address = shell.current_address(window);
    seen.is_call_window = shell.window_label(window) == std::optional<std::string>(kCallWindowLabel);
    seen.on_local_page = seen.address && shell.is_local_address(*seen.address);
    seen.main_window = shell.find_window(kMainWindowLabel);
    return seen;
  });
  if (!caller.address) co_return core::to_reply(fail(messages::kOriginUnavailable));
  if (!caller.is_call_window || !caller.on_local_page || !is_call_window_action(*action)) {
    co_return core::to_reply(fail(messages::kActionNotAllowed));
  }
  if (!caller.main_window) co_return core::to_reply(fail(messages::kApplicationUnavailable));
  const auto main_window = *caller.main_window;

  auto admitted = co_await context.check_origin(main_window, std::nullopt);
  if (!admitted) co_return core::to_reply(core::unexpected(std::move(admitted).error()));

  if (*action == "open") {
    co_await context.on_main([main_window](Shell& shell) {
      // Each step is worth trying even when the one before failed.
      (void)shell.show(main_window);
      (void)shell.unminimise(main_window);
      (void)shell.focus(main_window);
    });
    co_return kNull;
  }

  const std::string script = call_window_action_script(*action);
  const bool started = co_await context.on_main([main_window, &script](Shell& shell) {
    return shell.evaluate_script(main_window, script).has_value();
  });
  if (!started) co_return core::to_reply(fail(messages::kActionFailed));
  co_return kNull;
}

boost::asio::awaitable<CommandReply> desktop_vr_overlay(platform::CommandContext& context,
                                                        platform::Invocation invocation) {
  core::Arguments args(invocation.arguments, invocation.command);
  auto enabled = args.boolean("enabled");
  if (!enabled) co_return core::refused(std::move(enabled).error());
  auto hand = args.text("hand");
  if (!hand) co_return core::refused(std::move(hand).error());

  auto admitted = co_await context.admit(invocation);
  if (!admitted) co_return core::to_reply(core::unexpected(std::move(admitted).error()));

  auto answer = vr_overlay(*enabled, *hand);
  if (!answer) co_return core::to_reply(core::unexpected(std::move(answer).error()));
  co_return kNull;
}

void add_callwindow_commands(platform::CommandTable& table, platform::CommandContext& context) {
  table.add("desktop_overlay", [&context](platform::Invocation invocation) {
    return desktop_overlay(context, std::move(invocation));
  });
  table.add("desktop_overlay_state", [&context](platform::Invocation invocation) {
    return desktop_overlay_state(context, std::move(invocation));
  });
  table.add("desktop_overlay_action", [&context](platform::Invocation invocation) {
    return desktop_overlay_action(context, std::move(invocation));
  });
  table.add("desktop_vr_overlay", [&context](platform::Invocation invocation) {
    return desktop_vr_overlay(context, std::move(invocation));
  });
}

}  // namespace palvony::callwindow
