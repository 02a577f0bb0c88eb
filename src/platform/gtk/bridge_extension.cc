// The shell's extension in every web process of its context. In each main-frame document, before
// the page's own scripts run, it defines window.__PALVONY_BRIDGE__ and then runs the window's
// top-frame script; it checks what the page passes to the bridge and sends every call to the
// page's own web view with the calling document's origin. Sub-frames get neither. It also turns a
// top-frame request that the window refused into one that fails before it leaves the machine.
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>

extern "C" {
#include "bridge_resources.h"  // generated from bridge.gresource.xml
}
#include "platform/gtk/bridge_protocol.hpp"

namespace {

namespace bridge = palvony::platform::gtk::bridge;

constexpr const char* kBridgeScript = "/app/palvony/bridge/bridge.js";
constexpr const char* kDeliverKey = "palvony-deliver";

// What the shell said about one page (by identifier), before or after the page exists here.
struct PageRules {
  std::string script;
  std::deque<std::string> refused;  // top-frame destinations, newest last
};

// Web-process main thread only.
std::map<guint64, PageRules>& page_rules() {
  static std::map<guint64, PageRules> rules;
  return rules;
}

void remember_refusal(guint64 page, std::string destination) {
  auto& refused = page_rules()[page].refused;
  if (std::find(refused.begin(), refused.end(), destination) != refused.end()) return;
  refused.push_back(std::move(destination));
  if (refused.size() > bridge::kRememberedRefusals) refused.pop_front();
}

void forget_refusal(guint64 page, const std::string& destination) {
  auto& refused = page_rules()[page].refused;
  refused.erase(std::remove(refused.begin(), refused.end(), destination), refused.end());
}

// The user data of one document's native `post`: which page it belongs to and the document's
// origin as its own realm saw it when its window object was made (about:blank keeps its
// creator's). Freed when the function is collected.
struct Document {
  WebKitWebPage* page = nullptr;  // weak: cleared if the page goes first
  std::string origin;
};

void forget_document(gpointer data) {
  auto* document = static_cast<Document*>(data);
  if (document->page != nullptr) {
    g_object_remove_weak_pointer(G_OBJECT(document->page), reinterpret_cast<gpointer*>(&document->page));
  }
  delete document;
}

// The promise functions of one call awaiting its answer.
struct PendingCall {
  JSCValue* resolve = nullptr;
  JSCValue* reject = nullptr;
  ~PendingCall() {
    g_object_unref(resolve);
    g_object_unref(reject);
  }
};

std::string valid_utf8(const char* text) {
  if (g_utf8_validate(text, -1, nullptr)) return text;
  gchar* valid = g_utf8_make_valid(text, -1);
  std::string out(valid);
  g_free(valid);
  return out;
}

void call_quietly(JSCValue* function, JSCValue* argument) {
  JSCContext* context = jsc_value_get_context(function);
  JSCValue* result = jsc_value_function_call(function, JSC_TYPE_VALUE, argument, G_TYPE_NONE);
  if (result != nullptr) g_object_unref(result);
  jsc_context_clear_exception(context);
}

void settle_with_text(JSCValue* function, std::string_view text) {
  JSCContext* context = jsc_value_get_context(function);
  const std::string owned(text);
  JSCValue* value = jsc_value_new_string(context, owned.c_str());
  call_quietly(function, value);
  g_object_unref(value);
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingCall> pending(static_cast<PendingCall*>(data));
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (reply == nullptr) {
    g_clear_error(&error);
    settle_with_text(pending->reject, bridge::kNotDelivered);
    return;
  }
  GVariant* parameters = webkit_user_message_get_parameters(reply);
  if (std::strcmp(webkit_user_message_get_name(reply), bridge::kReplyMessage) != 0 || parameters == nullptr ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE(bridge::kReplySignature))) {
    settle_with_text(pending->reject, bridge::kUnreadableAnswer);
    g_object_unref(reply);
    return;
  }
  gboolean resolved = FALSE;
  const char* text = nullptr;
  g_variant_get(parameters, "(b&s)", &resolved, &text);
  if (!resolved) {
    settle_with_text(pending->reject, text);
  } else {
    JSCContext* context = jsc_value_get_context(pending->resolve);
    JSCValue* value = jsc_value_new_from_json(context, text);
    if (value == nullptr || jsc_context_get_exception(context) != nullptr) {
      jsc_context_clear_exception(context);
      settle_with_text(pending->reject, bridge::kUnreadableAnswer);
    } else {
      call_quietly(pending->resolve, value);
    }
    if (value != nullptr) g_object_unref(value);
  }
  g_object_unref(reply);
}

// The arguments of an invoke as JSON text, or the refusal to answer with.
bool arguments_json(JSCValue* arguments, std::string& json, std::string_view& refusal) {
  if (jsc_value_is_undefined(arguments) || jsc_value_is_null(arguments)) {
    json = "{}";
    return true;
  }
  if (!jsc_value_is_object(arguments) || jsc_value_is_array(arguments) || jsc_value_is_function(arguments)) {
    refusal = bridge::kArgumentsNotObject;
    return false;
  }
  JSCContext* context = jsc_value_get_context(arguments);
  char* text = jsc_value_to_json(arguments, 0);
  if (text == nullptr || jsc_context_get_exception(context) != nullptr) {
    // Cycles, BigInts and throwing getters or toJSON methods end here.
    jsc_context_clear_exception(context);
    g_free(text);
    refusal = bridge::kArgumentsNotJson;
    return false;
  }
  if (std::strlen(text) > bridge::kMaximumArgumentBytes) {
    g_free(text);
    refusal = bridge::kArgumentsTooLarge;
    return false;
  }
  json = valid_utf8(text);
  g_free(text);
  return true;
}

// The native `post(kind, name, wellFormed, payload, resolve, reject)` that bridge.js calls. `kind`
// and `wellFormed` come from bridge.js itself; `name` and `payload` come from the page and are
// checked here.
void on_post(char* kind, JSCValue* name, gboolean well_formed, JSCValue* payload, JSCValue* resolve, JSCValue* reject,
             gpointer data) {
  auto* document = static_cast<Document*>(data);
  if (kind == nullptr || !jsc_value_is_function(resolve) || !jsc_value_is_function(reject)) return;
  const std::string_view call_kind(kind);
  const bool invoke = call_kind == bridge::kInvoke;

  if (!jsc_value_is_string(name)) {
    settle_with_text(reject, invoke ? bridge::kCommandNotText : bridge::kEventNotText);
    return;
  }
  // The UTF-8 copy below drops a lone surrogate: 'desktop_info\uD800' would become desktop_info.
  if (!well_formed) {
    settle_with_text(reject, bridge::kNameNotWellFormed);
    return;
  }
  GBytes* name_bytes = jsc_value_to_string_as_bytes(name);
  gsize name_size = 0;
  const auto* name_data = static_cast<const char*>(g_bytes_get_data(name_bytes, &name_size));
  const std::string name_text(name_data != nullptr ? name_data : "", name_size);
  g_bytes_unref(name_bytes);
  // A NUL would cut the name short on the way: "desktop_info\0x" is no command's name.
  if (name_text.find('\0') != std::string::npos) {
    settle_with_text(reject, bridge::kMalformedCall);
    return;
  }
  const std::string name_utf8 = valid_utf8(name_text.c_str());
  if (name_utf8.size() > bridge::kMaximumNameBytes) {
    settle_with_text(reject, bridge::kNameTooLong);
    return;
  }

  std::string json;
  if (invoke) {
    std::string_view refusal;
    if (!arguments_json(payload, json, refusal)) {
      settle_with_text(reject, refusal);
      return;
    }
  } else if (call_kind == bridge::kListen && !jsc_value_is_function(payload)) {
    settle_with_text(reject, bridge::kHandlerNotFunction);
    return;
  }

  if (document->page == nullptr) {
    settle_with_text(reject, bridge::kNotDelivered);
    return;
  }
  WebKitUserMessage* message = webkit_user_message_new(
      bridge::kCallMessage,
      g_variant_new(bridge::kCallSignature, document->origin.c_str(), kind, name_utf8.c_str(), json.c_str()));
  auto* pending = new PendingCall{G_TYPE_CHECK_INSTANCE_CAST(g_object_ref(resolve), JSC_TYPE_VALUE, JSCValue),
                                  G_TYPE_CHECK_INSTANCE_CAST(g_object_ref(reject), JSC_TYPE_VALUE, JSCValue)};
  webkit_web_page_send_message_to_view(document->page, message, nullptr, on_reply, pending);
}

GBytes* bridge_script() {
  static GBytes* script = g_resource_lookup_data(palvony_bridge_get_resource(), kBridgeScript,
                                                 G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  return script;
}

std::string document_origin(JSCContext* context) {
  JSCValue* origin = jsc_context_evaluate(context, "self.origin", -1);
  std::string text = "null";
  if (origin != nullptr && jsc_value_is_string(origin)) {
    char* value = jsc_value_to_string(origin);
    text = valid_utf8(value);
    g_free(value);
  }
  if (origin != nullptr) g_object_unref(origin);
  jsc_context_clear_exception(context);
  return text;
}

// Defines the bridge in a new main-frame document. When WebKit keeps the window object of a
// pop-up's first empty document for the same-origin page that follows, the bridge is already
// there and keeps working: its origin is the same.
void inject_bridge(JSCContext* context, WebKitWebPage* page) {
  GBytes* script = bridge_script();
  if (script == nullptr) return;
  auto* document = new Document{page, document_origin(context)};
  g_object_add_weak_pointer(G_OBJECT(page), reinterpret_cast<gpointer*>(&document->page));
  JSCValue* post = jsc_value_new_function(context, "post", G_CALLBACK(on_post), document, forget_document,
                                          G_TYPE_NONE, 6, G_TYPE_STRING, JSC_TYPE_VALUE, G_TYPE_BOOLEAN,
                                          JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  gsize length = 0;
  const auto* source = static_cast<const char*>(g_bytes_get_data(script, &length));
  JSCValue* factory = jsc_context_evaluate_with_source_uri(context, source, static_cast<gssize>(length),
                                                           "palvony-bridge.js", 1);
  JSCValue* deliver = nullptr;
  if (factory != nullptr && jsc_value_is_function(factory)) {
    deliver = jsc_value_function_call(factory, JSC_TYPE_VALUE, post, G_TYPE_NONE);
  }
  jsc_context_clear_exception(context);
  if (deliver != nullptr && jsc_value_is_function(deliver)) {
    // The newest main-frame document is the one that receives shell events.
    g_object_set_data_full(G_OBJECT(page), kDeliverKey, deliver, g_object_unref);
  } else if (deliver != nullptr) {
    g_object_unref(deliver);
  }
  if (factory != nullptr) g_object_unref(factory);
  g_object_unref(post);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  inject_bridge(context, page);
  // The window's own script, after the bridge and before anything of the page.
  const auto rules = page_rules().find(webkit_web_page_get_id(page));
  if (rules != page_rules().end() && !rules->second.script.empty()) {
    JSCValue* result = jsc_context_evaluate(context, rules->second.script.c_str(),
                                            static_cast<gssize>(rules->second.script.size()));
    if (result != nullptr) g_object_unref(result);
    jsc_context_clear_exception(context);
  }
  g_object_unref(context);
}

// A request for a destination the window refused, while the top frame is loading exactly that
// destination, is the top frame's navigation: it is sent where it fails at once. A sub-frame's
// request never matches, because the page's address is the top frame's.
gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse*, gpointer) {
  const auto rules = page_rules().find(webkit_web_page_get_id(page));
  if (rules == page_rules().end() || rules->second.refused.empty()) return FALSE;
  const char* destination = webkit_uri_request_get_uri(request);
  const char* top_frame = webkit_web_page_get_uri(page);
  if (destination == nullptr || top_frame == nullptr || std::strcmp(destination, top_frame) != 0) return FALSE;
  const auto& refused = rules->second.refused;
  if (std::find(refused.begin(), refused.end(), destination) == refused.end()) return FALSE;
  webkit_uri_request_set_uri(request, bridge::kRefusedNavigationTarget);
  return FALSE;
}

bool read_page_address(WebKitUserMessage* message, guint64& page, std::string& text) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(bridge::kPageAddressSignature))) {
    return false;
  }
  const char* value = nullptr;
  g_variant_get(parameters, "(t&s)", &page, &value);
  text = value;
  return true;
}

void deliver_event(WebKitWebPage* page, WebKitUserMessage* message) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  auto* deliver = static_cast<JSCValue*>(g_object_get_data(G_OBJECT(page), kDeliverKey));
  if (deliver == nullptr || parameters == nullptr ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE(bridge::kEventSignature))) {
    return;
  }
  const char* event = nullptr;
  const char* payload_json = nullptr;
  g_variant_get(parameters, "(&s&s)", &event, &payload_json);
  JSCContext* context = jsc_value_get_context(deliver);
  JSCValue* payload = jsc_value_new_from_json(context, payload_json);
  if (payload != nullptr && jsc_context_get_exception(context) == nullptr) {
    JSCValue* result =
        jsc_value_function_call(deliver, G_TYPE_STRING, event, JSC_TYPE_VALUE, payload, G_TYPE_NONE);
    if (result != nullptr) g_object_unref(result);
  }
  jsc_context_clear_exception(context);
  if (payload != nullptr) g_object_unref(payload);
}

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  guint64 target = 0;
  std::string destination;
  if (std::strcmp(name, bridge::kEventMessage) == 0) {
    deliver_event(page, message);
  } else if (std::strcmp(name, bridge::kRefuseMessage) == 0) {
    if (read_page_address(message, target, destination)) remember_refusal(target, std::move(destination));
  } else if (std::strcmp(name, bridge::kAllowMessage) == 0) {
    if (read_page_address(message, target, destination)) forget_refusal(target, destination);
  } else {
    return FALSE;
  }
  return TRUE;
}

gboolean on_extension_message(WebKitWebExtension*, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), bridge::kPageScriptMessage) != 0) return FALSE;
  guint64 page = 0;
  std::string script;
  if (read_page_address(message, page, script)) page_rules()[page].script = std::move(script);
  return TRUE;
}

void forget_page(gpointer page_id, GObject*) { page_rules().erase(GPOINTER_TO_SIZE(page_id)); }

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
  g_object_weak_ref(G_OBJECT(page), forget_page, GSIZE_TO_POINTER(webkit_web_page_get_id(page)));
}

// What the shell knew when this process was launched: every window's script and refusals.
void read_initialization(const GVariant* data) {
  auto* variant = const_cast<GVariant*>(data);
  if (variant == nullptr || !g_variant_is_of_type(variant, G_VARIANT_TYPE(bridge::kInitializationSignature))) return;
  GVariantIter* scripts = nullptr;
  GVariantIter* refusals = nullptr;
  g_variant_get(variant, "(a(ts)a(ts))", &scripts, &refusals);
  guint64 page = 0;
  const char* text = nullptr;
  while (g_variant_iter_next(scripts, "(t&s)", &page, &text)) page_rules()[page].script = text;
  while (g_variant_iter_next(refusals, "(t&s)", &page, &text)) remember_refusal(page, text);
  g_variant_iter_free(scripts);
  g_variant_iter_free(refusals);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data) {
  palvony_bridge_register_resource();
  read_initialization(data);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(extension, "user-message-received", G_CALLBACK(on_extension_message), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
