#include "core/url.hpp"

#include <algorithm>
#include <cctype>

namespace palvony::core {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool forbidden_host_character(char c) {
  static constexpr std::string_view forbidden = " #%/:<>?@[\\]^|\t\r\n";
  return forbidden.find(c) != std::string_view::npos || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::string Url::origin() const {
  if (!host) return "null";
  std::string out = scheme + "://" + *host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

std::optional<Url> parse_url(std::string_view address) {
  // Leading and trailing C0 controls and spaces are not part of an address.
  while (!address.empty() && static_cast<unsigned char>(address.front()) <= 0x20) address.remove_prefix(1);
  while (!address.empty() && static_cast<unsigned char>(address.back()) <= 0x20) address.remove_suffix(1);

  const auto colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const auto scheme_text = address.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme_text.front()))) return std::nullopt;
  for (char c : scheme_text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }

  Url url;
  url.scheme = lower(scheme_text);
  auto rest = address.substr(colon + 1);
  const bool special = is_special(url.scheme);

  auto starts_authority = [&](std::string_view text) {
    if (text.size() < 2) return false;
    auto slash = [&](char c) { return c == '/' || (special && c == '\\'); };
    return slash(text[0]) && slash(text[1]);
  };
  if (!starts_authority(rest)) {
    if (special && url.scheme != "file") return std::nullopt;  // http and https always name a host
    url.rest = std::string(rest);
    return url;
  }
  rest.remove_prefix(2);

  std::size_t end = 0;
  while (end < rest.size() && rest[end] != '/' && rest[end] != '?' && rest[end] != '#' &&
         !(special && rest[end] == '\\')) {
    ++end;
  }
  auto authority = rest.substr(0, end);
  url.rest = std::string(rest.substr(end));

  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host = authority;
  std::string_view port_text;
  bool has_port = false;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port_text = after.substr(1);
      has_port = true;
    }
  } else if (const auto port_colon = authority.rfind(':'); port_colon != std::string_view::npos) {
    host = authority.substr(0, port_colon);
    port_text = authority.substr(port_colon + 1);
    has_port = true;
  }

  if (host.empty()) {
    if (special && url.scheme != "file") return std::nullopt;
  } else if (host.front() != '[') {
    for (char c : host) {
      if (forbidden_host_character(c)) return std::nullopt;
    }
  }

  if (has_port && !port_text.empty()) {
    std::uint32_t port = 0;
    for (char c : port_text) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      if (port > 65535) return std::nullopt;
    }
    if (default_port(url.scheme) != static_cast<std::uint16_t>(port)) url.port = static_cast<std::uint16_t>(port);
  }

  if (!host.empty()) url.host = lower(host);
  return url;
}

bool same_address(std::string_view seen, std::string_view asked) {
  if (seen == asked) return true;
  const auto a = parse_url(seen);
  const auto b = parse_url(asked);
  if (!a || !b || a->scheme != b->scheme || a->host != b->host || a->port != b->port) return false;
  auto with_path = [](std::string rest) { return rest.empty() || rest[0] != '/' ? "/" + rest : rest; };
  return a->host ? with_path(a->rest) == with_path(b->rest) : a->rest == b->rest;
}

}  // namespace palvony::core
