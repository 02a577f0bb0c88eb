#include "preferences/commands.hpp"

#include <filesystem>
#include <optional>

#include "core/arguments.hpp"
#include "preferences/messages.hpp"
#include "preferences/preferences_file.hpp"
#include "preferences/preferences_json.hpp"
#include "preferences/shortcuts.hpp"

namespace palvony::preferences {

namespace {

core::CommandReply failure(std::string_view message) {
  return core::to_reply(core::command_error(std::string(message)));
}

}  // namespace

bool has_valid_accelerators(const Preferences& record) {
  if (!has_valid_accelerator_lengths(record)) return false;
  return record.ptt != record.mute && record.ptt != record.deafen && record.mute != record.deafen;
}

boost::asio::awaitable<core::CommandReply> desktop_preferences(platform::CommandContext& context,
                                                               PreferencesStore& store,
                                                               platform::Invocation invocation) {
  auto admitted = co_await context.admit(invocation);
  if (!admitted) co_return core::to_reply(core::unexpected(std::move(admitted).error()));
  co_return preferences_to_json(store.copy());
}

boost::asio::awaitable<core::CommandReply> desktop_configure(platform::CommandContext& context,
                                                             ConfigureTargets targets,
                                                             platform::Invocation invocation) {
  const core::Arguments arguments(invocation.arguments, "desktop_configure");
  auto value = arguments.value("preferences");
  if (!value) co_return core::refused(std::move(value).error());
  auto decoded = read_preferences(*value);
  if (!decoded) co_return core::refused(arguments.error("preferences", decoded.error()));
  const Preferences next = std::move(decoded).value();

  auto admitted = co_await context.admit(invocation);
  if (!admitted) co_return core::to_reply(core::unexpected(std::move(admitted).error()));

  if (!has_valid_accelerators(next)) co_return failure(messages::kInvalidShortcuts);

  const auto directory =
      co_await context.on_main([](platform::Shell& shell) { return shell.config_directory(); });
  if (!directory) co_return failure(messages::kDirectoryUnavailable);

  const auto encoded = encode_preferences(next);
  if (!encoded) co_return failure(messages::kInvalidSettings);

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
    co_return core::to_reply(core::unexpected(std::move(registered).error()));
  }

  const auto& bytes = *encoded;
  auto saved = co_await context.blocking([&directory, &bytes] { return save_preferences(*directory, bytes); });
  if (!saved) {
    (void)co_await context.on_main(register_record(previous));
    co_return failure(messages::kSaveFailed);
  }

  targets.store.replace(next);
  if (!next.presence) targets.presence_generation.advance();
  co_return preferences_to_json(next);
}

void add_preferences_commands(platform::CommandTable& table, platform::CommandContext& context,
                              PreferencesStore& store, core::GenerationCounter& presence_generation,
                              platform::HotkeyService& hotkeys) {
  table.add("desktop_preferences", [&context, &store](platform::Invocation invocation) {
    return desktop_preferences(context, store, std::move(invocation));
  });
  table.add("desktop_configure", [&context, targets = ConfigureTargets{store, presence_generation, hotkeys}](
                                     platform::Invocation invocation) {
    return desktop_configure(context, targets, std::move(invocation));
  });
}

}  // namespace palvony::preferences
