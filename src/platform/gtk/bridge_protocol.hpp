// The wire protocol between the web-process extension and the GTK shell; what every engine's
// bridge shares (decoding, bounds, refusals) is in platform/bridge_protocol.hpp.
//
// The script bridge:
//   page → view        "palvony.bridge"          (document origin, kind, name, arguments JSON)
//   view → page        reply "palvony.reply"     (resolved, JSON value or rejection text)
//   view → page        "palvony.event"           (event name, payload JSON)
// What each page's top frame gets and may not reach, by page identifier:
//   shell → extensions "palvony.page-script"     (page, script run at the start of each document)
//   view → page        "palvony.refuse"          (page, top-frame destination refused)
//   view → page        "palvony.allow"           (page, destination the shell itself loads)
//   initialization data                          (scripts, refusals) for a new web process
#pragma once

#include <cstddef>

#include "platform/bridge_protocol.hpp"

namespace palvony::platform::gtk::bridge {

using namespace platform::bridge;

inline constexpr const char* kCallMessage = "palvony.bridge";
inline constexpr const char* kCallSignature = "(ssss)";
inline constexpr const char* kReplyMessage = "palvony.reply";
inline constexpr const char* kReplySignature = "(bs)";
inline constexpr const char* kEventMessage = "palvony.event";
inline constexpr const char* kEventSignature = "(ss)";

inline constexpr const char* kPageScriptMessage = "palvony.page-script";
inline constexpr const char* kRefuseMessage = "palvony.refuse";
inline constexpr const char* kAllowMessage = "palvony.allow";
inline constexpr const char* kPageAddressSignature = "(ts)";
inline constexpr const char* kInitializationSignature = "(a(ts)a(ts))";

// Where the extension sends a top-frame request that the window refused: a restricted port, so
// WebKit fails it before any connection and the page stays as it was.
inline constexpr const char* kRefusedNavigationTarget = "http://127.0.0.1:1/palvony-refused-navigation";
// The refusals a page keeps; older ones are forgotten (the response check still stops them).
inline constexpr std::size_t kRememberedRefusals = 64;

}  // namespace palvony::platform::gtk::bridge
