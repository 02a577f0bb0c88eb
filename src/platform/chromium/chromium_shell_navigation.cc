// The navigation rule at the request: each document request of a window's top frame is judged
// before it leaves, redirects included, and what commits without a request is sent back. Also the
// top frame's failed loads and the load timer, told to the window's load-failed handler.
#include <algorithm>

#include "core/url.hpp"
#include "platform/chromium/chromium_shell_private.hpp"
#include "platform/chromium/load_failure.hpp"

namespace palvony::platform::chromium {

namespace {

using core::same_address;

// Addresses a top frame can reach without a request, so the request-time rule never sees them.
bool committed_without_request(std::string_view address) {
  for (std::string_view scheme : {"about:", "data:", "blob:", "javascript:"}) {
    if (address.substr(0, scheme.size()) == scheme) return true;
  }
  return false;
}

// The page's own address with its fragment, as the protocol splits them.
std::string frame_address(const json& frame) {
  std::string address = frame.value("url", "");
  address += frame.value("urlFragment", "");
  return address;
}

// True when a redirect's Location names an address of a scheme other than http(s): about:blank,
// data:, another program's. A relative one stays on the web, and the rule judges its request.
bool redirect_leaves_the_web(const json& headers) {
  for (const auto& header : headers) {
    if (g_ascii_strcasecmp(header.value("name", "").c_str(), "location") != 0) continue;
    const std::string location = header.value("value", "");
    const auto colon = location.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    const std::string scheme = location.substr(0, colon);
    const bool is_scheme = g_ascii_isalpha(scheme[0]) && std::all_of(scheme.begin(), scheme.end(), [](char c) {
      return g_ascii_isalnum(c) || c == '+' || c == '-' || c == '.';
    });
    if (!is_scheme) return false;
    return g_ascii_strcasecmp(scheme.c_str(), "http") != 0 && g_ascii_strcasecmp(scheme.c_str(), "https") != 0;
  }
  return false;
}

// Answers a paused document request "204 No Content", which a navigation commits nothing for: the
// page stays where it was. The answer has a body, empty: at the response stage, an answer of
// headers alone only replaces the engine's headers, and a redirect it had received is followed
// all the same.
void answer_no_content(DevToolsPipe& pipe, const std::string& session, const std::string& request) {
  pipe.call("Fetch.fulfillRequest", {{"requestId", request}, {"responseCode", 204}, {"body", ""}}, [](auto) {},
            session);
}

// What a load timer needs to find its window again, if it still exists.
struct LoadTimer {
  ChromiumShell* shell;
  WindowId window;
};

}  // namespace

void ChromiumShell::navigate(Window& window, const std::string& address) {
  window.shell_load = address;
  m_pipe->call("Page.navigate", {{"url", address}}, [](auto) {}, window.session_id);
}

bool ChromiumShell::navigation_allowed(Window& window, const std::string& address) {
  if (!window.shell_load.empty() && same_address(address, window.shell_load)) return true;
  if (!window.options.navigation_handler) return true;
  auto handler = window.options.navigation_handler;
  return guarded([&] { return handler(address); }, false);
}

void ChromiumShell::on_request_paused(Window& window, const json& params) {
  const std::string request = params.value("requestId", "");
  const std::string address = params.value("request", json::object()).value("url", "");
  // Sub-frames load what their page asks for; only the top frame's page is held to the rule, the
  // program's own pages included: only the shell itself loads one there.
  const bool top_document =
      params.value("frameId", "") == window.target_id && params.value("resourceType", "") == "Document";
  if (params.contains("responseStatusCode") || params.contains("responseErrorReason")) {
    // A redirect to an address that no request goes to would leave the engine's error page or a
    // blank one in place of the page: refused as any refused navigation is.
    const int status = params.value("responseStatusCode", 0);
    if (top_document && status >= 300 && status < 400 &&
        redirect_leaves_the_web(params.value("responseHeaders", json::array()))) {
      if (params.value("networkId", "") == window.document_request) window.document_address = address;
      answer_no_content(*m_pipe, window.session_id, request);
      return;
    }
    m_pipe->call("Fetch.continueRequest", {{"requestId", request}}, [](auto) {}, window.session_id);
    return;
  }
  if (top_document && !navigation_allowed(window, address)) {
    // The load's end is then told for this address, which the rule refused: no failure of the
    // window's page (a redirect pauses here before the engine announces its new address).
    if (params.value("networkId", "") == window.document_request) window.document_address = address;
    // Answered here, and nothing was sent. (Failing the request instead shows the engine's error
    // page in place of the page when the request was a redirect.)
    answer_no_content(*m_pipe, window.session_id, request);
    return;
  }
  if (m_pages.is_local(address)) {
    fulfil_local(window, request, address);
    return;
  }
  m_pipe->call("Fetch.continueRequest", {{"requestId", request}}, [](auto) {}, window.session_id);
}

void ChromiumShell::on_frame_navigated(Window& window, const json& frame) {
  if (frame.contains("parentId") || frame.value("id", "") != window.target_id) return;
  const std::string address = frame_address(frame);
  if (frame.value("loaderId", "") == window.document_request) {
    stop_load_timer(window);
    window.document_request.clear();
  }
  // The engine's own error page stands for a failed load; the window's address stays.
  if (address.rfind("chrome-error:", 0) == 0) return;
  if (window.awaiting_start && address == kStartPage) {
    start_page_shown(window.id);
    return;
  }
  if (committed_without_request(address) && !navigation_allowed(window, address)) {
    // about:blank and its kin commit without a request the rule could stop: go back, or, before
    // any allowed page (the app window's own blank start committing late), on to the first one.
    const std::string back = window.allowed_address.empty() ? window.shell_load : window.allowed_address;
    if (!back.empty() && !committed_without_request(back)) navigate(window, back);
    return;
  }
  window.allowed_address = address;
  set_address(window, address);
}

void ChromiumShell::set_address(Window& window, const std::string& address) {
  std::lock_guard lock(m_views_mutex);
  m_views[window.id] = WindowView{window.label, address};
}

void ChromiumShell::on_request_sent(Window& window, const json& params) {
  if (params.value("type", "") != "Document" || params.value("frameId", "") != window.target_id) return;
  const std::string request = params.value("requestId", "");
  window.document_address = params.value("request", json::object()).value("url", "");
  if (request == window.document_request) return;  // a redirect of the load already timed
  stop_load_timer(window);
  window.document_request = request;
  window.timed_out = false;
  const auto timeout = m_config.load_timeout.count();
  if (timeout <= 0) return;
  window.load_timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(std::min<long long>(timeout, G_MAXUINT)),
      [](gpointer data) -> gboolean { return on_load_timeout(data); }, new LoadTimer{this, window.id},
      [](gpointer data) { delete static_cast<LoadTimer*>(data); });
}

int ChromiumShell::on_load_timeout(void* data) {
  const auto* timer = static_cast<LoadTimer*>(data);
  Window* window = timer->shell->by_id(timer->window);
  if (window == nullptr) return G_SOURCE_REMOVE;
  window->load_timer = 0;
  window->timed_out = true;
  // Reported as a time-out when the engine tells of the stopped request.
  timer->shell->m_pipe->call("Page.stopLoading", {}, [](auto) {}, window->session_id);
  return G_SOURCE_REMOVE;
}

void ChromiumShell::stop_load_timer(Window& window) {
  if (window.load_timer != 0) {
    g_source_remove(window.load_timer);
    window.load_timer = 0;
  }
}

void ChromiumShell::on_loading_failed(Window& window, const json& params) {
  if (params.value("requestId", "") != window.document_request || window.document_request.empty()) return;
  stop_load_timer(window);
  window.document_request.clear();
  std::optional<std::string_view> reason = load_failure_reason(params.value("errorText", ""));
  if (window.timed_out) reason = kFailureTimeout;
  window.timed_out = false;
  const std::string address = window.document_address;
  // A refused navigation is not a failure of the window's page.
  if (!reason || !window.options.load_failed_handler || !navigation_allowed(window, address)) return;
  auto handler = window.options.load_failed_handler;
  const std::string text(*reason);
  guarded([&] { handler(address, text); });
}

}  // namespace palvony::platform::chromium
