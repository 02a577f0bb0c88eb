// The program's own pages as a shell serves them under an origin of their own: which file an
// address names, and the Content-Security-Policy each response carries, with a fresh style nonce
// for pages that ask for one. Pure, so the answers are tested without an engine.
//
//   LocalPages pages("https://app.palvony.invalid", config.pages, config.content_policy);
//   auto response = pages.respond("https://app.palvony.invalid/overlay.html", new_style_nonce());
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace palvony::platform {

struct LocalPage {
  std::string content_type;  // "text/html; charset=utf-8"
  std::string bytes;
};

struct LocalResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::string content_policy;
};

class LocalPages {
 public:
  static constexpr std::string_view kDefaultDocument = "index.html";
  // Replaced in a page by the response's nonce; its presence adds the nonce to style-src.
  static constexpr std::string_view kStyleNoncePlaceholder = "{{PALVONY_STYLE_NONCE}}";

  // `origin` is "scheme://host", without a port.
  LocalPages(std::string origin, std::map<std::string, LocalPage> pages, std::string content_policy);

  // The answer to a request for `address`: the named page (the default document for "/"), or a
  // 404 for anything else, including addresses of other origins.
  LocalResponse respond(std::string_view address, std::string_view nonce) const;

  // The address of a page by file name: "<origin>/overlay.html".
  std::string address_of(std::string_view page) const;
  // True for addresses of the local origin.
  bool is_local(std::string_view address) const;
  const std::string& origin() const { return m_origin; }

 private:
  std::string m_origin;
  std::map<std::string, LocalPage> m_pages;
  std::string m_content_policy;
};

// `policy` with `'nonce-<nonce>'` added to its style-src directive (one is added, from default-src,
// if it has none).
std::string policy_with_style_nonce(std::string_view policy, std::string_view nonce);

// 128 random bits from the system's entropy source, as base64.
std::string new_style_nonce();

}  // namespace palvony::platform
