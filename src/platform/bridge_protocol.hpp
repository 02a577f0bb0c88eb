// The script bridge's calls as a shell receives them from a page, whichever engine shows it: their
// kinds, the bounds on names, arguments and work in flight, the decoding of a call, and the
// shell's own English refusals. Pure, so it is tested without a window.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/expected.hpp"

namespace palvony::platform::bridge {

// The kinds of call the page side sends.
inline constexpr std::string_view kInvoke = "invoke";
inline constexpr std::string_view kListen = "listen";
inline constexpr std::string_view kUnlisten = "unlisten";

// Arguments larger than this, as JSON text, are refused before they cross to the shell.
inline constexpr std::size_t kMaximumArgumentBytes = 1024 * 1024;
// Command and event names are short identifiers; a longer one is refused outright.
inline constexpr std::size_t kMaximumNameBytes = 1024;
// What one web view's pages may have in flight in the shell, from a call's arrival to its answer:
// beyond either bound a call is refused at once, so that a flood costs bounded memory and the
// window keeps answering. A page's ordinary calls are small and few.
inline constexpr std::size_t kMaximumCallsInFlight = 16384;
inline constexpr std::size_t kMaximumBytesInFlight = 8 * 1024 * 1024;
// Arguments longer than this are parsed off the main thread, which keeps drawing and answering.
inline constexpr std::size_t kArgumentsParsedOnMainThread = 16 * 1024;

// The shell's own refusals, as the page's promise sees them.
inline constexpr std::string_view kMalformedCall = "The bridge call is malformed.";
inline constexpr std::string_view kCommandNotText = "The command name must be a string.";
inline constexpr std::string_view kEventNotText = "The event name must be a string.";
inline constexpr std::string_view kNameTooLong = "The command or event name is too long.";
inline constexpr std::string_view kNameNotWellFormed = "The command or event name is not well-formed Unicode.";
inline constexpr std::string_view kArgumentsNotObject = "The arguments must be an object.";
inline constexpr std::string_view kArgumentsNotJson = "The arguments cannot be written as JSON.";
inline constexpr std::string_view kArgumentsTooLarge = "The arguments exceed 1 MiB of JSON.";
inline constexpr std::string_view kHandlerNotFunction = "The event handler must be a function.";
inline constexpr std::string_view kAddressUnreadable = "The window's address cannot be read.";
inline constexpr std::string_view kOriginMismatch = "The calling page is not the page this window shows.";
inline constexpr std::string_view kNotAllowed = "This window may not use this command here.";
inline constexpr std::string_view kUnknownCommand = "Unknown command.";
inline constexpr std::string_view kCommandFailedToStart = "The command could not be started.";
inline constexpr std::string_view kTooMuchInFlight =
    "Too many calls, or too many bytes of arguments, are waiting for an answer in this window.";
inline constexpr std::string_view kNoAnswer = "The command ended without an answer.";
inline constexpr std::string_view kNotDelivered = "The call could not reach the shell.";
inline constexpr std::string_view kUnreadableAnswer = "The shell's answer could not be read.";

enum class CallKind { Invoke, Listen, Unlisten };

// One call as it arrives from the page side, decoded and checked for shape (not for permission).
struct Call {
  std::string document_origin;  // the calling document's origin, as its realm saw it when created
  CallKind kind = CallKind::Invoke;
  std::string name;              // command or event
  nlohmann::json arguments = nlohmann::json::object();
};

// Decodes the four texts of a call message. Failures are the texts above.
core::Expected<Call, std::string> decode_call(std::string_view document_origin, std::string_view kind,
                                              std::string_view name, std::string_view arguments_json);

// The same without parsing the arguments (left as an empty object): their size is checked, so
// the rest of the call can be judged before the parse, which may then run elsewhere.
core::Expected<Call, std::string> decode_call_head(std::string_view document_origin, std::string_view kind,
                                                   std::string_view name, std::string_view arguments_json);
// The arguments of an invoke: an object; empty text or null mean none.
core::Expected<nlohmann::json, std::string> parse_arguments(std::string_view arguments_json);

// The calls and bytes one web view's pages have in flight. Main thread only.
//
//   if (!budget.admit(size)) refuse(kTooMuchInFlight);
//   ... budget.release(size) once the call is answered.
class InFlightBudget {
 public:
  InFlightBudget(std::size_t maximum_calls = kMaximumCallsInFlight,
                 std::size_t maximum_bytes = kMaximumBytesInFlight)
      : m_maximum_calls(maximum_calls), m_maximum_bytes(maximum_bytes) {}

  // Counts a call of `bytes` and answers true, or answers false (counting nothing) when it would
  // take either count past its bound.
  bool admit(std::size_t bytes);
  // Forgets an admitted call of `bytes`.
  void release(std::size_t bytes);

  std::size_t calls() const { return m_calls; }
  std::size_t bytes() const { return m_bytes; }

 private:
  std::size_t m_maximum_calls;
  std::size_t m_maximum_bytes;
  std::size_t m_calls = 0;
  std::size_t m_bytes = 0;
};

// True when the calling document's origin is that of the window's current page. Opaque origins
// ("null", about:blank, data:) never match, not even themselves.
bool same_origin(std::string_view document_origin, std::string_view window_address);

}  // namespace palvony::platform::bridge
