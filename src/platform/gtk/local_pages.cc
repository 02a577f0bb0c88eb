#include "platform/gtk/local_pages.hpp"

#include "core/url.hpp"

namespace palvony::platform::gtk {

bool LocalPages::is_local(std::string_view address) {
  const auto url = core::parse_url(address);
  return url && url->scheme == kScheme && url->host == kHost && !url->port;
}

}  // namespace palvony::platform::gtk
