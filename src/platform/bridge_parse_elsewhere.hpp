// What the shells on GLib's main loop share of the bridge: large arguments parsed on GLib's
// worker threads, so that the main thread keeps drawing and answering meanwhile.
//
//   if (arguments.size() > bridge::kArgumentsParsedOnMainThread) {
//     bridge::parse_elsewhere(arguments, holder, [](bridge::ParsedArguments parsed) { ... });
//   }
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/expected.hpp"

namespace palvony::platform::bridge {

// An invoke's arguments, or the refusal parse_arguments gives.
using ParsedArguments = core::Expected<nlohmann::json, std::string>;

// Parses `text` with parse_arguments on a worker thread; `holder` keeps the text readable until
// then. `then` runs afterwards on the thread-default main context of the caller (the main thread).
void parse_elsewhere(std::string_view text, std::shared_ptr<const void> holder,
                     std::function<void(ParsedArguments)> then);

}  // namespace palvony::platform::bridge
