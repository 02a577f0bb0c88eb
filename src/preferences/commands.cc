#include "preferences/commands.hpp"

#include <filesystem>
#include <optional>

#include "core/arguments.hpp"
#include "preferences/messages.hpp"
#include "preferences/preferences_file.hpp"
#include "preferences/preferences_json.hpp"
#include "preferences/shortcuts.hpp"

namespace palvony::preferences {

bool has_valid_accelerators(const Preferences& record) {
  if (!has_valid_accelerator_lengths(record)) return false;
  return record.ptt != record.mute && record.ptt != record.deafen && record.mute != record.deafen;
}

namespace {

struct ConfigureArguments {
  Preferences preferences;

  static core::Expected<ConfigureArguments, core::BridgeError> decode(const core::Arguments& arguments) {
    auto value = arguments.value("preferences");
    if (!value) return core::unexpected(std::move(value).error());
    auto decoded = read_preferences(*value);
    if (!decoded) return core::unexpected(arguments.error("preferences", decoded.error()));
    return ConfigureArguments{std::move(decoded).value()};
  }
};

auto preferences_command(platform::CommandContext& context, PreferencesStore& store) {
  return platform::Command("desktop_preferences", platform::MainWindowGate(context),
                           [&store](platform::NoArguments, std::string) -> boost::asio::awaitable<core::CommandOutcome> {
                             co_return preferences_to_json(store.copy());
                           });
}

boost::asio::awaitable<core::CommandOutcome> configure(platform::CommandContext& context, ConfigureTargets targets,
                                                       const Preferences& next) {
  if (!has_valid_accelerators(next)) co_return core::command_error(messages::kInvalidShortcuts);

  const auto directory =
      co_await context.on_main([](platform::Shell& shell) { return shell.config_directory(); });
  if (!directory) co_return core::command_error(messages::kDirectoryUnavailable);

  const auto encoded = encode_preferences(next);
  if (!encoded) co_return core::command_error(messages::kInvalidSettings);

  const Preferences previous = targets.store.copy();
  platform::HotkeyService* hotkeys = &targets.hotkeys;
  // The hot-key service works on the main thread; the records outlive the hop.
  auto register_record = [hotkeys](const Preferences& record) {
    return [hotkeys, record = &record](platform::Shell& shell) {
      return register_shortcuts(*hotkeys, *record, page_shortcuts(shell));
    };
  };

  auto registered = co_await context.on_main(register_record(next));
  if (!registered) {
    (void)co_await context.on_main(register_record(previous));
    co_return core::unexpected(std::move(registered).error());
  }

  const auto& bytes = *encoded;
  auto saved = co_await context.blocking([&directory, &bytes] { return save_preferences(*directory, bytes); });
  if (!saved) {
    (void)co_await context.on_main(register_record(previous));
    co_return core::command_error(messages::kSaveFailed);
  }

  targets.store.replace(next);
  if (!next.presence) targets.presence_generation.advance();
  co_return preferences_to_json(next);
}

auto configure_command(platform::CommandContext& context, ConfigureTargets targets) {
  return platform::Command(
      "desktop_configure", platform::MainWindowGate(context),
      [&context, targets](ConfigureArguments arguments, std::string) -> boost::asio::awaitable<core::CommandOutcome> {
        co_return co_await configure(context, targets, arguments.preferences);
      });
}

}  // namespace

boost::asio::awaitable<core::CommandReply> desktop_preferences(platform::CommandContext& context,
                                                               PreferencesStore& store,
                                                               platform::Invocation invocation) {
  return preferences_command(context, store)(std::move(invocation));
}

boost::asio::awaitable<core::CommandReply> desktop_configure(platform::CommandContext& context,
                                                             ConfigureTargets targets,
                                                             platform::Invocation invocation) {
  return configure_command(context, targets)(std::move(invocation));
}

void add_preferences_commands(platform::CommandTable& table, platform::CommandContext& context,
                              PreferencesStore& store, core::GenerationCounter& presence_generation,
                              platform::HotkeyService& hotkeys) {
  table.add(preferences_command(context, store));
  table.add(configure_command(context, ConfigureTargets{store, presence_generation, hotkeys}));
}

}  // namespace palvony::preferences
