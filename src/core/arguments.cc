#include "core/arguments.hpp"

#include <limits>

#include "core/json_reader.hpp"

namespace palvony::core {

Arguments::Arguments(const nlohmann::json& arguments, std::string_view command)
    : m_arguments(arguments), m_command(command) {}

namespace {

// Text arguments end up in C APIs (a notification's title, an address for inet_pton), where a NUL
// would silently cut them short: such a text is refused rather than passed on as something else.
constexpr std::string_view kNulInText = "contains a NUL character";

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

BridgeError Arguments::error(std::string_view name, std::string_view reason) const {
  return BridgeError{"invalid args `" + std::string(name) + "` for command `" + m_command +
                     "`: " + std::string(reason)};
}

const nlohmann::json* Arguments::find(std::string_view name) const {
  if (!m_arguments.is_object()) return nullptr;
  auto it = m_arguments.find(name);
  return it == m_arguments.end() ? nullptr : &*it;
}

Expected<bool, BridgeError> Arguments::boolean(std::string_view name) const {
  const auto* value = find(name);
  if (value == nullptr) return unexpected(error(name, "missing required key"));
  if (!value->is_boolean()) return unexpected(error(name, "expected a boolean"));
  return value->get<bool>();
}

Expected<std::string, BridgeError> Arguments::text(std::string_view name) const {
  const auto* value = find(name);
  if (value == nullptr) return unexpected(error(name, "missing required key"));
  if (!value->is_string()) return unexpected(error(name, "expected a string"));
  if (has_nul(value->get_ref<const std::string&>())) return unexpected(error(name, kNulInText));
  return value->get<std::string>();
}

Expected<std::optional<std::string>, BridgeError> Arguments::optional_text(std::string_view name) const {
  const auto* value = find(name);
  if (value == nullptr || value->is_null()) return std::optional<std::string>{};
  if (!value->is_string()) return unexpected(error(name, "expected a string or null"));
  if (has_nul(value->get_ref<const std::string&>())) return unexpected(error(name, kNulInText));
  return std::optional<std::string>{value->get<std::string>()};
}

Expected<std::uint64_t, BridgeError> Arguments::unsigned_up_to(std::string_view name,
                                                               std::uint64_t maximum) const {
  const auto* value = find(name);
  if (value == nullptr) return unexpected(error(name, "missing required key"));
  if (!is_unsigned_integer(*value)) return unexpected(error(name, "expected an unsigned integer"));
  const auto number = value->get<std::uint64_t>();
  if (number > maximum) return unexpected(error(name, "out of range"));
  return number;
}

Expected<std::uint16_t, BridgeError> Arguments::unsigned16(std::string_view name) const {
  auto number = unsigned_up_to(name, std::numeric_limits<std::uint16_t>::max());
  if (!number) return unexpected(std::move(number).error());
  return static_cast<std::uint16_t>(*number);
}

Expected<std::uint32_t, BridgeError> Arguments::unsigned32(std::string_view name) const {
  auto number = unsigned_up_to(name, std::numeric_limits<std::uint32_t>::max());
  if (!number) return unexpected(std::move(number).error());
  return static_cast<std::uint32_t>(*number);
}

Expected<nlohmann::json, BridgeError> Arguments::value(std::string_view name) const {
  const auto* value = find(name);
  if (value == nullptr) return unexpected(error(name, "missing required key"));
  return *value;
}

}  // namespace palvony::core
