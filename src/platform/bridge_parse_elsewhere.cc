#include "platform/bridge_parse_elsewhere.hpp"

#include <gio/gio.h>

#include "core/guarded.hpp"
#include "platform/bridge_protocol.hpp"

namespace palvony::platform::bridge {

namespace {

struct ArgumentsParse {
  std::string_view text;
  std::shared_ptr<const void> holder;
  std::function<void(ParsedArguments)> then;
  ParsedArguments parsed = nlohmann::json::object();
};

void parse_in_thread(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* parse = static_cast<ArgumentsParse*>(data);
  try {
    parse->parsed = parse_arguments(parse->text);
  } catch (...) {
    parse->parsed = core::unexpected(std::string(kArgumentsNotJson));
  }
  g_task_return_boolean(task, TRUE);
}

void on_parsed(GObject*, GAsyncResult* result, gpointer) {
  auto* parse = static_cast<ArgumentsParse*>(g_task_get_task_data(G_TASK(result)));
  // The text is no longer needed by the time the call goes on.
  parse->holder.reset();
  core::guarded([parse] { parse->then(std::move(parse->parsed)); });
}

}  // namespace

void parse_elsewhere(std::string_view text, std::shared_ptr<const void> holder,
                     std::function<void(ParsedArguments)> then) {
  auto* parse = new ArgumentsParse{text, std::move(holder), std::move(then)};
  GTask* task = g_task_new(nullptr, nullptr, on_parsed, nullptr);
  g_task_set_task_data(task, parse, [](gpointer data) { delete static_cast<ArgumentsParse*>(data); });
  g_task_run_in_thread(task, parse_in_thread);
  g_object_unref(task);
}

}  // namespace palvony::platform::bridge
