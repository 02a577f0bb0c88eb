#include "platform/local_pages.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "core/url.hpp"

namespace palvony::platform {

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string_view directive_name(std::string_view directive) {
  return directive.substr(0, directive.find_first_of(" \t"));
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string base64(const std::uint8_t* data, std::size_t size) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < size; i += 3) {
    const std::uint32_t chunk = (std::uint32_t{data[i]} << 16) | (i + 1 < size ? std::uint32_t{data[i + 1]} << 8 : 0) |
                                (i + 2 < size ? std::uint32_t{data[i + 2]} : 0);
    out += kAlphabet[(chunk >> 18) & 63];
    out += kAlphabet[(chunk >> 12) & 63];
    out += i + 1 < size ? kAlphabet[(chunk >> 6) & 63] : '=';
    out += i + 2 < size ? kAlphabet[chunk & 63] : '=';
  }
  return out;
}

}  // namespace

LocalPages::LocalPages(std::string origin, std::map<std::string, LocalPage> pages, std::string content_policy)
    : m_origin(std::move(origin)), m_pages(std::move(pages)), m_content_policy(std::move(content_policy)) {}

bool LocalPages::is_local(std::string_view address) const {
  const auto url = core::parse_url(address);
  return url && url->origin() == m_origin;
}

std::string LocalPages::address_of(std::string_view page) const { return m_origin + "/" + std::string(page); }

LocalResponse LocalPages::respond(std::string_view address, std::string_view nonce) const {
  std::string name;
  const auto url = core::parse_url(address);
  if (url && url->origin() == m_origin) {
    std::string_view path = url->rest;
    path = path.substr(0, path.find_first_of("?#"));
    if (path.empty() || path == "/") {
      name = kDefaultDocument;
    } else {
      name = path.substr(1);
    }
  }
  const auto it = m_pages.find(name);
  if (it == m_pages.end()) {
    return {404, "text/plain; charset=utf-8", "Not found\n", m_content_policy};
  }
  const LocalPage& page = it->second;
  if (page.bytes.find(kStyleNoncePlaceholder) == std::string::npos) {
    return {200, page.content_type, page.bytes, m_content_policy};
  }
  return {200, page.content_type, replace_all(page.bytes, kStyleNoncePlaceholder, nonce),
          policy_with_style_nonce(m_content_policy, nonce)};
}

std::string new_style_nonce() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const auto got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // No entropy source at all: a page without its inline style is better than a guessable nonce.
      return "unavailable";
    }
    filled += static_cast<std::size_t>(got);
  }
  return base64(bytes.data(), bytes.size());
}

std::string policy_with_style_nonce(std::string_view policy, std::string_view nonce) {
  const std::string source = "'nonce-" + std::string(nonce) + "'";
  std::vector<std::string> directives;
  std::string default_sources;
  bool added = false;
  while (!policy.empty()) {
    const auto end = policy.find(';');
    const auto directive = trim(policy.substr(0, end));
    policy = end == std::string_view::npos ? std::string_view{} : policy.substr(end + 1);
    if (directive.empty()) continue;
    const auto name = directive_name(directive);
    if (name == "default-src") default_sources = std::string(trim(directive.substr(name.size())));
    if (default_sources == "'none'") default_sources.clear();  // 'none' admits no other source
    if (name == "style-src" && !added) {
      directives.push_back(std::string(directive) + " " + source);
      added = true;
    } else {
      directives.push_back(std::string(directive));
    }
  }
  if (!added) {
    directives.push_back("style-src " + (default_sources.empty() ? "" : default_sources + " ") + source);
  }
  std::string out;
  for (const auto& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive;
  }
  return out;
}

}  // namespace palvony::platform
