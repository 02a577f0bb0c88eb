// The shell's half of the script bridge: calls arrive from the web-process extension at the web
// view of the calling page, are checked (shape, the caller's origin against the window's page,
// the capabilities) and handed to the command handler; answers and shell events go back.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/json_reader.hpp"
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
class PendingReply {
 public:
  explicit PendingReply(WebKitUserMessage* message) : m_message(WEBKIT_USER_MESSAGE(g_object_ref(message))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  ~PendingReply() {
    if (!m_answered.exchange(true)) send_later(m_message, rejection(bridge::kNoAnswer));
  }

  // The first answer wins; the message goes with it.
  void answer(BridgeReply reply) {
    if (!m_answered.exchange(true)) send_later(m_message, std::move(reply));
  }

 private:
  static void send_later(WebKitUserMessage* message, BridgeReply reply) {
    post_to_main([message, reply = std::move(reply)] {
      const std::string text = reply.resolved ? core::write_json(reply.value) : valid_utf8(reply.error);
      webkit_user_message_send_reply(
          message, webkit_user_message_new(bridge::kReplyMessage,
                                           g_variant_new(bridge::kReplySignature, reply.resolved, text.c_str())));
      g_object_unref(message);
    });
  }

  WebKitUserMessage* m_message;  // owned until the reply is sent
  std::atomic<bool> m_answered{false};
};

std::string_view permission_for(const bridge::Call& call, std::string& storage) {
  switch (call.kind) {
    case bridge::CallKind::Listen:
      return kListenPermission;
    case bridge::CallKind::Unlisten:
      return kUnlistenPermission;
    case bridge::CallKind::Invoke:
      break;
  }
  storage = allow_permission(call.name);
  return storage;
}

// Everything between the message and the command handler; answers through `reply`.
void judge_call(WindowRecord& record, WebKitUserMessage* message, const ReplyFunction& reply) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(bridge::kCallSignature))) {
    reply(rejection(bridge::kMalformedCall));
    return;
  }
  const char* document = nullptr;
  const char* kind = nullptr;
  const char* name = nullptr;
  const char* arguments = nullptr;
  g_variant_get(parameters, "(&s&s&s&s)", &document, &kind, &name, &arguments);
  auto call = bridge::decode_call(document, kind, name, arguments);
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
  std::string storage;
  const CallerContext caller{LocalPages::is_local(current), current};
  if (!capabilities_allow(record.shell->config.capabilities, record.label, caller, permission_for(*call, storage))) {
    reply(rejection(bridge::kNotAllowed));
    return;
  }
  if (call->kind != bridge::CallKind::Invoke) {
    // Listening is the page side's own business once it is allowed: shell events reach every
    // page of the label, and only handlers admitted here are called.
    reply(BridgeReply{true, nullptr, {}});
    return;
  }

  auto handler = record.shell->command_handler;
  if (!handler) {
    reply(rejection(bridge::kUnknownCommand));
    return;
  }
  Invocation invocation{record.id, record.label, std::move(call->name), std::move(call->arguments),
                        std::move(call->document_origin)};
  const auto known = guarded([&] { return std::optional<bool>(handler(std::move(invocation), reply)); },
                             std::optional<bool>{});
  if (!known) {
    reply(rejection(bridge::kCommandFailedToStart));
  } else if (!*known) {
    reply(rejection(bridge::kUnknownCommand));
  }
}

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  if (std::strcmp(webkit_user_message_get_name(message), bridge::kCallMessage) != 0) return FALSE;
  auto pending = std::make_shared<PendingReply>(message);
  const ReplyFunction reply = [pending](BridgeReply answer) { pending->answer(std::move(answer)); };
  guarded([&] { judge_call(*static_cast<WindowRecord*>(data), message, reply); });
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
                               [&](const std::string& refused) { return same_address(refused, asked); });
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

core::Expected<void, std::string> ShellState::emit_event(std::string_view label, std::string_view event,
                                                         const nlohmann::ordered_json& payload) {
  const std::string name = valid_utf8(event);
  const std::string json = core::write_json(payload);
  for (const auto& [id, record] : windows) {
    if (record->label != label) continue;
    webkit_web_view_send_message_to_page(
        record->view,
        webkit_user_message_new(bridge::kEventMessage, g_variant_new(bridge::kEventSignature, name.c_str(), json.c_str())),
        nullptr, nullptr, nullptr);
  }
  return {};
}

}  // namespace palvony::platform::gtk
