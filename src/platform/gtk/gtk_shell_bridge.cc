// The shell's half of the script bridge: calls arrive from the web-process extension at the web
// view of the calling page, are counted against the view's bound of work in flight, checked
// (shape, the caller's origin against the window's page, the capabilities) and handed to the
// command handler, large arguments after a parse off the main thread; answers and shell events
// go back.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/json_reader.hpp"
#include "core/url.hpp"
#include "platform/bridge_hand_over.hpp"
#include "platform/bridge_parse_elsewhere.hpp"
#include "platform/gtk/bridge_protocol.hpp"
#include "platform/gtk/gtk_shell_private.hpp"

namespace palvony::platform::gtk {

namespace {

std::string valid_utf8(std::string_view text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::string(text);
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

BridgeReply rejection(std::string_view text) { return BridgeReply{false, nullptr, std::string(text)}; }

// One call's answer. The command may answer from any thread, once; the reply itself is sent on
// the main thread. A call whose answer is dropped unanswered is rejected rather than left pending.
// While it is awaited, the call counts against its view's budget of work in flight.
class PendingReply {
 public:
  explicit PendingReply(WebKitUserMessage* message) : m_message(WEBKIT_USER_MESSAGE(g_object_ref(message))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  ~PendingReply() {
    if (!m_answered.exchange(true)) send_later(rejection(bridge::kNoAnswer));
  }

  // Main thread, before the call goes on: the bytes it holds until it is answered.
  void charge(std::shared_ptr<bridge::InFlightBudget> budget, std::size_t bytes) {
    m_budget = std::move(budget);
    m_charged = bytes;
  }

  // The first answer wins; the message goes with it.
  void answer(BridgeReply reply) {
    if (!m_answered.exchange(true)) send_later(std::move(reply));
  }

 private:
  void send_later(BridgeReply reply) {
    post_to_main([message = m_message, budget = std::move(m_budget), charged = m_charged,
                  reply = std::move(reply)] {
      const std::string text = reply.resolved ? core::write_json(reply.value) : valid_utf8(reply.error);
      webkit_user_message_send_reply(
          message, webkit_user_message_new(bridge::kReplyMessage,
                                           g_variant_new(bridge::kReplySignature, reply.resolved, text.c_str())));
      g_object_unref(message);
      if (budget) budget->release(charged);
    });
  }

  WebKitUserMessage* m_message;  // owned until the reply is sent
  std::atomic<bool> m_answered{false};
  // Set on the main thread before the call can be answered, read by the one answer.
  std::shared_ptr<bridge::InFlightBudget> m_budget;
  std::size_t m_charged = 0;
};

// The text of one of the call message's strings, with its length.
std::string_view message_text(GVariant* parameters, gsize index, GVariant*& child) {
  child = g_variant_get_child_value(parameters, index);
  gsize length = 0;
  const char* text = g_variant_get_string(child, &length);
  return {text, length};
}

// Hands an invocation whose arguments are parsed to the command handler.
void hand_over(WindowRecord& record, bridge::Call call, const ReplyFunction& reply) {
  bridge::hand_over(record.shell->command_handler,
                    Invocation{record.id, record.label, std::move(call.name), std::move(call.arguments),
                               std::move(call.document_origin)},
                    reply);
}

// Large arguments are parsed on GLib's worker threads; the call then goes on on the main thread,
// if its window is still there.
void parse_elsewhere(WindowRecord& record, bridge::Call call, GVariant* parameters, std::string_view text,
                     const ReplyFunction& reply) {
  // The message's parameters hold the text.
  std::shared_ptr<GVariant> holder(g_variant_ref(parameters), g_variant_unref);
  bridge::parse_elsewhere(text, std::move(holder),
                          [shell = record.shell, window = record.id, call = std::move(call),
                           reply](bridge::ParsedArguments parsed) mutable {
                            if (!parsed) {
                              reply(rejection(parsed.error()));
                              return;
                            }
                            WindowRecord* record = shell->record(window);
                            if (record == nullptr) {
                              reply(rejection(bridge::kNotDelivered));
                              return;
                            }
                            call.arguments = std::move(*parsed);
                            hand_over(*record, std::move(call), reply);
                          });
}

// Everything between the message and the command handler; answers through `reply`.
void judge_call(WindowRecord& record, WebKitUserMessage* message, PendingReply& pending, const ReplyFunction& reply) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(bridge::kCallSignature))) {
    reply(rejection(bridge::kMalformedCall));
    return;
  }
  GVariant* children[4] = {};
  const std::string_view document = message_text(parameters, 0, children[0]);
  const std::string_view kind = message_text(parameters, 1, children[1]);
  const std::string_view name = message_text(parameters, 2, children[2]);
  const std::string_view arguments = message_text(parameters, 3, children[3]);
  // The texts stay readable through `parameters`, which the message holds.
  for (GVariant* child : children) g_variant_unref(child);

  // First, before any work is spent on it: a view whose pages have too much waiting gets no more.
  const std::size_t cost = name.size() + arguments.size();
  if (!record.in_flight->admit(cost)) {
    reply(rejection(bridge::kTooMuchInFlight));
    return;
  }
  pending.charge(record.in_flight, cost);

  auto call = bridge::decode_call_head(document, kind, name, arguments);
  if (!call) {
    reply(rejection(call.error()));
    return;
  }

  // Both filters judge the page the window shows now, so the caller must be that page.
  const char* current = webkit_web_view_get_uri(record.view);
  if (current == nullptr) {
    reply(rejection(bridge::kAddressUnreadable));
    return;
  }
  if (!bridge::same_origin(call->document_origin, current)) {
    reply(rejection(bridge::kOriginMismatch));
    return;
  }
  const CallerContext caller{LocalPages::is_local(current), current};
  if (!capabilities_allow(record.shell->config.capabilities, record.label, caller,
                          bridge::permission_for(call->kind, call->name))) {
    reply(rejection(bridge::kNotAllowed));
    return;
  }
  if (call->kind != bridge::CallKind::Invoke) {
    // Listening is the page side's own business once it is allowed: shell events reach every
    // page of the label, and only handlers admitted here are called.
    reply(BridgeReply{true, nullptr, {}});
    if (call->kind == bridge::CallKind::Listen) record.shell->start_listening(record, call->name);
    return;
  }

  if (arguments.size() > bridge::kArgumentsParsedOnMainThread) {
    parse_elsewhere(record, std::move(*call), parameters, arguments, reply);
    return;
  }
  auto parsed = bridge::parse_arguments(arguments);
  if (!parsed) {
    reply(rejection(parsed.error()));
    return;
  }
  call->arguments = std::move(*parsed);
  hand_over(record, std::move(*call), reply);
}

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  if (std::strcmp(webkit_user_message_get_name(message), bridge::kCallMessage) != 0) return FALSE;
  auto pending = std::make_shared<PendingReply>(message);
  const ReplyFunction reply = [pending](BridgeReply answer) { pending->answer(std::move(answer)); };
  guarded([&] { judge_call(*static_cast<WindowRecord*>(data), message, *pending, reply); });
  return TRUE;
}

}  // namespace

void ShellState::connect_bridge(WindowRecord& record) {
  // Each view hears only its own pages' calls: a pop-up's arrive at the pop-up's view and are
  // judged by the pop-up's label.
  g_signal_connect(record.view, "user-message-received", G_CALLBACK(on_user_message), &record);
}

void ShellState::announce_script(WindowRecord& record) {
  if (record.options.top_frame_script.empty()) return;
  // To every web process: the page may not have one yet, and whichever process it gets is told
  // before it loads anything (messages keep their order; a new process reads the initialization
  // data).
  webkit_web_context_send_message_to_all_extensions(
      context, webkit_user_message_new(bridge::kPageScriptMessage,
                                       g_variant_new(bridge::kPageAddressSignature,
                                                     static_cast<guint64>(webkit_web_view_get_page_id(record.view)),
                                                     valid_utf8(record.options.top_frame_script).c_str())));
}

void ShellState::refuse_destination(WindowRecord& record, const std::string& destination) {
  if (std::find(record.refused.begin(), record.refused.end(), destination) != record.refused.end()) return;
  record.refused.push_back(destination);
  if (record.refused.size() > bridge::kRememberedRefusals) record.refused.pop_front();
  // Sent before the navigation's decision, on the same connection: it arrives first.
  webkit_web_view_send_message_to_page(
      record.view,
      webkit_user_message_new(bridge::kRefuseMessage,
                              g_variant_new(bridge::kPageAddressSignature,
                                            static_cast<guint64>(webkit_web_view_get_page_id(record.view)),
                                            valid_utf8(destination).c_str())),
      nullptr, nullptr, nullptr);
}

void ShellState::allow_destination(WindowRecord& record, const std::string& asked) {
  const auto it = std::find_if(record.refused.begin(), record.refused.end(),
                               [&](const std::string& refused) { return core::same_address(refused, asked); });
  if (it == record.refused.end()) return;
  const std::string destination = *it;
  record.refused.erase(it);
  webkit_web_view_send_message_to_page(
      record.view,
      webkit_user_message_new(bridge::kAllowMessage,
                              g_variant_new(bridge::kPageAddressSignature,
                                            static_cast<guint64>(webkit_web_view_get_page_id(record.view)),
                                            valid_utf8(destination).c_str())),
      nullptr, nullptr, nullptr);
}

GVariant* ShellState::extension_initialization_data() {
  GVariantBuilder scripts;
  GVariantBuilder refusals;
  g_variant_builder_init(&scripts, G_VARIANT_TYPE("a(ts)"));
  g_variant_builder_init(&refusals, G_VARIANT_TYPE("a(ts)"));
  for (const auto& [id, record] : windows) {
    const auto page = static_cast<guint64>(webkit_web_view_get_page_id(record->view));
    if (!record->options.top_frame_script.empty()) {
      g_variant_builder_add(&scripts, "(ts)", page, valid_utf8(record->options.top_frame_script).c_str());
    }
    for (const auto& destination : record->refused) {
      g_variant_builder_add(&refusals, "(ts)", page, valid_utf8(destination).c_str());
    }
  }
  return g_variant_new("(a(ts)a(ts))", &scripts, &refusals);
}

namespace {

void send_event(WindowRecord& record, const std::string& name, const std::string& json) {
  webkit_web_view_send_message_to_page(
      record.view,
      webkit_user_message_new(bridge::kEventMessage, g_variant_new(bridge::kEventSignature, name.c_str(), json.c_str())),
      nullptr, nullptr, nullptr);
}

}  // namespace

core::Expected<void, std::string> ShellState::emit_event(std::string_view label, std::string_view event,
                                                         const nlohmann::ordered_json& payload) {
  const std::string name = valid_utf8(event);
  const std::string json = core::write_json(payload);
  for (const auto& [id, record] : windows) {
    if (record->label != label) continue;
    if (record->listened.contains(name)) {
      send_event(*record, name, json);
    } else {
      record->held_events[name] = json;  // the last one wins
    }
  }
  return {};
}

void ShellState::start_listening(WindowRecord& record, const std::string& event) {
  // The page side adds its handler when the listen's answer arrives, which is posted to this
  // thread: posted after it, this runs once the answer is on its way, and events go out after it
  // on the same connection. Until then they are held too, so the last one is the one shown.
  post_to_main([this, window = record.id, event] {
    WindowRecord* listening = this->record(window);
    if (listening == nullptr) return;
    listening->listened.insert(event);
    const auto held = listening->held_events.find(event);
    if (held == listening->held_events.end()) return;
    const std::string json = std::move(held->second);
    listening->held_events.erase(held);
    send_event(*listening, event, json);
  });
}

}  // namespace palvony::platform::gtk
