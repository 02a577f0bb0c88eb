// The shell's half of the script bridge: calls come on the protocol binding from the top frame's
// page, are checked (shape, the caller's origin against the window's page, the capabilities) and
// handed to the command handler; answers and shell events go back to the page in batches.
#include <algorithm>
#include <atomic>

#include "core/embedded_file.hpp"
#include "core/json_reader.hpp"
#include "platform/bridge_hand_over.hpp"
#include "platform/bridge_parse_elsewhere.hpp"
#include "platform/chromium/chromium_shell_private.hpp"

namespace palvony::platform::chromium {

namespace embedded {
extern const EmbeddedFile bridge_scripts[];
extern const unsigned bridge_scripts_count;
}  // namespace embedded

namespace {

// Answers and events for one page go to it together, in as few evaluations of at most about this
// much script as they fill: the engine compiles each evaluation.
constexpr std::size_t kDeliveredAtOnce = 1024 * 1024;

}  // namespace

std::string_view embedded_script(std::string_view name) {
  for (unsigned i = 0; i < embedded::bridge_scripts_count; ++i) {
    if (embedded::bridge_scripts[i].name == name) return embedded::bridge_scripts[i].bytes();
  }
  return {};
}

namespace {

// Runs `work` later on the main thread (the default main context), from any thread. Always queued:
// g_main_context_invoke would run it at once on a thread that finds the context free.
void post_to_main(std::function<void()> work) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        core::guarded([&] { (*static_cast<std::function<void()>*>(data))(); });
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

BridgeReply rejection(std::string_view text) { return BridgeReply{false, nullptr, std::string(text)}; }

}  // namespace

std::string bridge_page_script(const std::string& deliver_name) {
  const json texts{{"argumentsNotObject", bridge::kArgumentsNotObject},
                   {"argumentsNotJson", bridge::kArgumentsNotJson},
                   {"commandNotText", bridge::kCommandNotText},
                   {"eventNotText", bridge::kEventNotText},
                   {"handlerNotFunction", bridge::kHandlerNotFunction},
                   {"nameNotWellFormed", bridge::kNameNotWellFormed}};
  return "(" + std::string(embedded_script("bridge_page.js")) + ")(" + json(kBinding).dump() + ", " +
         json(deliver_name).dump() + ", " + texts.dump() + ", " + std::string(embedded_script("bridge.js")) + ");";
}

// One call's answer: the first one wins; a call whose answer is dropped unanswered is rejected
// rather than left pending.
class ChromiumShell::PendingAnswer {
 public:
  PendingAnswer(ChromiumShell& shell, WindowId window, int context, std::uint64_t call, std::size_t bytes)
      : m_shell(shell), m_alive(shell.m_alive), m_window(window), m_context(context), m_call(call), m_bytes(bytes) {}
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;
  ~PendingAnswer() { answer(rejection(bridge::kNoAnswer)); }

  void answer(BridgeReply reply) {
    if (m_answered.exchange(true)) return;
    post_to_main([&shell = m_shell, alive = m_alive, window = m_window, context = m_context, call = m_call,
                  bytes = m_bytes, reply = std::move(reply)]() mutable {
      if (alive.expired()) return;
      shell.answer_call(window, context, call, bytes, std::move(reply));
    });
  }

 private:
  ChromiumShell& m_shell;
  std::weak_ptr<int> m_alive;
  WindowId m_window;
  int m_context;
  std::uint64_t m_call;
  std::size_t m_bytes;
  std::atomic<bool> m_answered{false};
};

void ChromiumShell::on_binding_called(Window& window, const json& params) {
  if (params.value("name", "") != kBinding) return;
  const int context = params.value("executionContextId", 0);
  // Only the page of the top frame speaks for the window: a call from any other script context
  // (a frame's, one the page handed the binding to) is dropped without an answer.
  const auto it = window.contexts.find(context);
  if (it == window.contexts.end() || !it->second.is_default || it->second.frame_id != window.target_id) return;
  const auto payload = params.find("payload");
  if (payload == params.end() || !payload->is_string()) return;
  // The calls the page made in one task: for each, a line of its head (JSON) and a line of its
  // arguments' JSON text, which the page wrote without line breaks. The arguments stay text, so
  // that they are parsed once, and a large one elsewhere.
  std::string_view rest = payload->get_ref<const std::string&>();
  const WindowId id = window.id;
  while (!rest.empty()) {
    const auto head_end = rest.find('\n');
    if (head_end == std::string_view::npos) return;
    const auto head = core::parse_json(rest.substr(0, head_end));
    rest.remove_prefix(head_end + 1);
    const auto arguments_end = std::min(rest.find('\n'), rest.size());
    const std::string_view arguments = rest.substr(0, arguments_end);
    rest.remove_prefix(std::min(arguments_end + 1, rest.size()));
    // Nothing after a malformed call is read either: the page side never writes one.
    if (!head || !head->value.is_object()) return;
    const auto call = head->value.find("id");
    if (call == head->value.end() || !call->is_number_unsigned()) return;
    // A command handler may have closed the window.
    Window* current = by_id(id);
    if (current == nullptr) return;
    judge_call(*current, context, call->get<std::uint64_t>(), head->value, arguments);
  }
}

void ChromiumShell::judge_call(Window& window, int context, std::uint64_t call, const json& head,
                               std::string_view arguments) {
  const auto text = [&](const char* key) {
    const auto it = head.find(key);
    return it != head.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const auto refuse = [&](std::string_view reason) { answer_call(window.id, context, call, 0, rejection(reason)); };
  if (!head.value("wellFormed", false)) {
    refuse(bridge::kNameNotWellFormed);
    return;
  }
  // Large arguments are parsed once the call is admitted, off the main thread.
  const bool parse_elsewhere = arguments.size() > bridge::kArgumentsParsedOnMainThread;
  const std::string origin = window.contexts[context].origin;
  auto decoded = parse_elsewhere ? bridge::decode_call_head(origin, text("kind"), text("name"), arguments)
                                 : bridge::decode_call(origin, text("kind"), text("name"), arguments);
  if (!decoded) {
    refuse(decoded.error());
    return;
  }
  const auto view = window_view(window.id);
  if (!view || !view->address) {
    refuse(bridge::kAddressUnreadable);
    return;
  }
  // Both filters judge the page the window shows now, so the caller must be that page.
  if (!bridge::same_origin(decoded->document_origin, *view->address)) {
    refuse(bridge::kOriginMismatch);
    return;
  }
  const CallerContext caller{m_pages.is_local(*view->address), *view->address};
  if (!capabilities_allow(m_config.capabilities, window.label, caller,
                          bridge::permission_for(decoded->kind, decoded->name))) {
    refuse(bridge::kNotAllowed);
    return;
  }
  if (decoded->kind != bridge::CallKind::Invoke) {
    answer_call(window.id, context, call, 0, BridgeReply{true, nullptr, {}});
    return;
  }
  if (!window.budget.admit(arguments.size())) {
    refuse(bridge::kTooMuchInFlight);
    return;
  }
  auto pending = std::make_shared<PendingAnswer>(*this, window.id, context, call, arguments.size());
  const ReplyFunction reply = [pending](BridgeReply answer) { pending->answer(std::move(answer)); };
  if (!parse_elsewhere) {
    hand_over(window, std::move(*decoded), reply);
    return;
  }
  auto held = std::make_shared<const std::string>(arguments);
  bridge::parse_elsewhere(*held, held,
                          [this, alive = std::weak_ptr<int>(m_alive), id = window.id, context,
                           decoded = std::move(*decoded), reply](bridge::ParsedArguments parsed) mutable {
                            if (!parsed) {
                              reply(rejection(parsed.error()));
                              return;
                            }
                            // The calling page must still be there: its command would act for a
                            // page that has gone.
                            Window* window = alive.expired() ? nullptr : by_id(id);
                            if (window == nullptr || window->contexts.find(context) == window->contexts.end()) {
                              reply(rejection(bridge::kNotDelivered));
                              return;
                            }
                            decoded.arguments = std::move(*parsed);
                            hand_over(*window, std::move(decoded), reply);
                          });
}

void ChromiumShell::hand_over(Window& window, bridge::Call call, const ReplyFunction& reply) {
  bridge::hand_over(m_command_handler,
                    Invocation{window.id, window.label, std::move(call.name), std::move(call.arguments),
                               std::move(call.document_origin)},
                    reply);
}

void ChromiumShell::answer_call(WindowId id, int context, std::uint64_t call, std::size_t bytes, BridgeReply reply) {
  Window* window = by_id(id);
  if (window == nullptr) return;
  window->budget.release(bytes);
  // Ordered, so that the page sees an answer's members in the order the command wrote them.
  nlohmann::ordered_json message{{"id", call}, {"resolved", reply.resolved}};
  if (reply.resolved) {
    message["value"] = std::move(reply.value);
  } else {
    message["error"] = reply.error;
  }
  deliver(*window, context, message);
}

void ChromiumShell::deliver(Window& window, int context, const nlohmann::ordered_json& message) {
  // A page that has gone since (its context with it) simply never hears the answer.
  if (window.contexts.find(context) == window.contexts.end()) return;
  window.outbox.emplace_back(context, message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  // Sent on the loop's next turn, with whatever else is ready for the page by then.
  if (m_delivery_source == 0) {
    m_delivery_source = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* shell = static_cast<ChromiumShell*>(data);
          shell->m_delivery_source = 0;
          guarded([shell] { shell->send_deliveries(); });
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }
}

void ChromiumShell::send_deliveries() {
  const std::string opening = "window[" + json(m_deliver_name).dump() + "]([";
  for (auto& [id, window] : m_windows) {
    if (window->outbox.empty()) continue;
    const auto outbox = std::move(window->outbox);
    window->outbox.clear();
    // One array per page, in the order its messages came; the page side takes them in turn.
    std::map<int, std::string> scripts;
    const auto send = [&](int context, std::string& script) {
      script += "])";
      if (window->contexts.find(context) != window->contexts.end() && m_pipe) {
        m_pipe->call("Runtime.evaluate", {{"expression", std::move(script)}, {"contextId", context}}, [](auto) {},
                     window->session_id);
      }
      script.clear();
    };
    for (const auto& [context, message] : outbox) {
      std::string& script = scripts[context];
      if (!script.empty() && script.size() + message.size() > kDeliveredAtOnce) send(context, script);
      script += script.empty() ? opening : ",";
      script += message;
    }
    for (auto& [context, script] : scripts) {
      if (!script.empty()) send(context, script);
    }
  }
}

}  // namespace palvony::platform::chromium
