// The web side's one web context and the data manager every window shares, the local scheme of
// the program's own pages, and the web-process extension's set-up.
#include "platform/gtk/gtk_shell_private.hpp"

namespace palvony::platform::gtk {

namespace {

// A one-page application: a moderate memory cache, and the disk cache that makes the next start
// quick. WEBKIT_CACHE_MODEL_WEB_BROWSER, the default, keeps pages around for back and forward.
constexpr WebKitCacheModel kCacheModel = WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER;

std::string folder_for(const gchar* base, const std::string& application_id) {
  return (std::filesystem::path(base) / application_id).string();
}

void on_local_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const LocalResponse answer = state->pages.respond(uri ? uri : "", LocalPages::new_nonce());

  GBytes* body = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status),
                                        answer.status == 404 ? "Not Found" : nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", answer.content_policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

void on_initialize_web_extensions(WebKitWebContext* context, gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  // build_context made sure that there is one.
  const auto folder = extension_folder().value_or(std::filesystem::path{});
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(context, state->extension_initialization_data());
}

}  // namespace

core::Expected<void, std::string> ShellState::build_context() {
  if (context != nullptr) return {};
  if (auto present = check_extension(); !present) return present;

  GTlsCertificate* certificate = nullptr;
  if (config.trusted_certificate) {
    GError* error = nullptr;
    certificate = g_tls_certificate_new_from_file(config.trusted_certificate->c_str(), &error);
    if (certificate == nullptr) {
      std::string reason = "the trusted certificate cannot be read: ";
      reason += error ? error->message : config.trusted_certificate->string();
      g_clear_error(&error);
      return core::unexpected(std::move(reason));
    }
  }

  const std::string data_folder = folder_for(g_get_user_data_dir(), config.application_id);
  const std::string cache_folder = folder_for(g_get_user_cache_dir(), config.application_id);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_folder.c_str(), "base-cache-directory", cache_folder.c_str(), nullptr);
  context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, nullptr));
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context, kCacheModel);
  g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(on_initialize_web_extensions), this);

  const std::string scheme(LocalPages::kScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_local_request, this, nullptr);
  // Local: no remote page can frame, fetch or navigate to the program's own pages. Secure: they
  // are a secure context.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());

  if (certificate != nullptr) {
    webkit_web_context_allow_tls_certificate_for_host(context, certificate, config.trusted_host.c_str());
    g_object_unref(certificate);
  }

  // One settings object for every window the program opens; pop-ups take their opener's.
  settings = webkit_settings_new_with_settings("enable-page-cache", FALSE, "enable-developer-extras", FALSE,
                                               nullptr);
  return {};
}

}  // namespace palvony::platform::gtk
