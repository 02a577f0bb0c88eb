#include "platform/bridge_protocol.hpp"

#include "core/json_reader.hpp"
#include "core/url.hpp"

namespace palvony::platform::bridge {

namespace {

core::Unexpected<std::string> failure(std::string_view text) { return core::unexpected(std::string(text)); }

}  // namespace

core::Expected<Call, std::string> decode_call_head(std::string_view document_origin, std::string_view kind,
                                                   std::string_view name, std::string_view arguments_json) {
  Call call;
  if (kind == kInvoke) {
    call.kind = CallKind::Invoke;
  } else if (kind == kListen) {
    call.kind = CallKind::Listen;
  } else if (kind == kUnlisten) {
    call.kind = CallKind::Unlisten;
  } else {
    return failure(kMalformedCall);
  }
  if (name.size() > kMaximumNameBytes) return failure(kNameTooLong);
  // The extension has already refused these; the shell checks again because a web process is
  // not trusted to have done so.
  if (arguments_json.size() > kMaximumArgumentBytes) return failure(kArgumentsTooLarge);
  call.document_origin = std::string(document_origin);
  call.name = std::string(name);
  return call;
}

core::Expected<nlohmann::json, std::string> parse_arguments(std::string_view arguments_json) {
  if (arguments_json.empty()) return nlohmann::json::object();
  auto parsed = core::parse_json(arguments_json);
  if (!parsed) return failure(kArgumentsNotJson);
  if (parsed->value.is_null()) return nlohmann::json::object();
  if (!parsed->value.is_object()) return failure(kArgumentsNotObject);
  return std::move(parsed->value);
}

core::Expected<Call, std::string> decode_call(std::string_view document_origin, std::string_view kind,
                                              std::string_view name, std::string_view arguments_json) {
  auto call = decode_call_head(document_origin, kind, name, arguments_json);
  if (!call) return call;
  auto arguments = parse_arguments(arguments_json);
  if (!arguments) return core::unexpected(std::move(arguments).error());
  call->arguments = std::move(*arguments);
  return call;
}

bool InFlightBudget::admit(std::size_t bytes) {
  if (m_calls >= m_maximum_calls || bytes > m_maximum_bytes - m_bytes) return false;
  ++m_calls;
  m_bytes += bytes;
  return true;
}

void InFlightBudget::release(std::size_t bytes) {
  if (m_calls > 0) --m_calls;
  m_bytes -= bytes < m_bytes ? bytes : m_bytes;
}

bool same_origin(std::string_view document_origin, std::string_view window_address) {
  const auto document = core::parse_url(document_origin);
  const auto window = core::parse_url(window_address);
  if (!document || !window || !document->host || !window->host) return false;
  return document->origin() == window->origin();
}

}  // namespace palvony::platform::bridge
