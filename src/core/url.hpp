// A small parser for absolute addresses, enough for origin decisions: scheme, host (lower-case),
// explicit port (none when absent or equal to the scheme's default), and the rest.
//
//   auto url = core::parse_url("https://WWW.Palvony.app:443/x");
//   url->host == "www.palvony.app", url->port == std::nullopt, url->origin() == "https://www.palvony.app"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace palvony::core {

struct Url {
  std::string scheme;  // lower-case, without ':'
  std::optional<std::string> host;  // lower-case; IPv6 hosts keep their brackets
  std::optional<std::uint16_t> port;  // explicit, non-default port only
  std::string rest;  // path, query and fragment as given

  // "scheme://host[:port]" for addresses with a host; "null" otherwise.
  std::string origin() const;
};

std::optional<Url> parse_url(std::string_view address);

// True when `seen` (an engine's form of an address) is the address that was `asked` for: the same
// scheme, host and port, and the same rest, where an empty path is "/".
bool same_address(std::string_view seen, std::string_view asked);

// The scheme's default port, for the schemes that have one.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace palvony::core
