// The program's own pages, answered by the shell from memory at their request, with their content
// policy: nothing under their origin reaches the network.
#include "platform/chromium/chromium_shell_private.hpp"

namespace palvony::platform::chromium {

void ChromiumShell::fulfil_local(Window& window, const std::string& request, const std::string& address) {
  const LocalResponse answer = m_pages.respond(address, new_style_nonce());
  gchar* body = g_base64_encode(reinterpret_cast<const guchar*>(answer.body.data()), answer.body.size());
  const json headers = json::array({{{"name", "Content-Type"}, {"value", answer.content_type}},
                                    {{"name", "Content-Security-Policy"}, {"value", answer.content_policy}},
                                    {{"name", "Cache-Control"}, {"value", "no-store"}}});
  m_pipe->call("Fetch.fulfillRequest",
               {{"requestId", request}, {"responseCode", answer.status}, {"responseHeaders", headers}, {"body", body}},
               [](auto) {}, window.session_id);
  g_free(body);
}

}  // namespace palvony::platform::chromium
