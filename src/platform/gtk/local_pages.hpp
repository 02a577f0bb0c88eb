// The program's own pages under the GTK shell's local scheme, palvony://localhost: the shared
// local pages (platform/local_pages.hpp) at that origin, and the scheme's names.
//
//   LocalPages pages(config.pages, config.content_policy);
//   auto response = pages.respond("palvony://localhost/overlay.html", LocalPages::new_nonce());
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/local_pages.hpp"

namespace palvony::platform::gtk {

using platform::LocalPage;
using platform::LocalResponse;
using platform::policy_with_style_nonce;

class LocalPages {
 public:
  static constexpr std::string_view kScheme = "palvony";
  static constexpr std::string_view kHost = "localhost";
  static constexpr std::string_view kOrigin = "palvony://localhost";
  static constexpr std::string_view kDefaultDocument = platform::LocalPages::kDefaultDocument;
  static constexpr std::string_view kStyleNoncePlaceholder = platform::LocalPages::kStyleNoncePlaceholder;

  LocalPages(std::map<std::string, LocalPage> pages, std::string content_policy)
      : m_pages(std::string(kOrigin), std::move(pages), std::move(content_policy)) {}

  LocalResponse respond(std::string_view address, std::string_view nonce) const {
    return m_pages.respond(address, nonce);
  }

  static std::string address_of(std::string_view page) { return std::string(kOrigin) + "/" + std::string(page); }
  static bool is_local(std::string_view address);
  static std::string new_nonce() { return new_style_nonce(); }

 private:
  platform::LocalPages m_pages;
};

}  // namespace palvony::platform::gtk
