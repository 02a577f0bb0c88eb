// Splits the DevTools protocol's byte stream into messages. On a pipe, each message is one JSON
// text followed by a NUL byte.
//
//   DevToolsFramer framer;
//   auto messages = framer.feed(bytes_read);   // the complete messages, in order
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"

namespace palvony::platform::chromium {

// A screenshot of a large window is a few megabytes; nothing the shell asks for comes near this.
inline constexpr std::size_t kLargestMessage = 64 * 1024 * 1024;

class DevToolsFramer {
 public:
  explicit DevToolsFramer(std::size_t largest = kLargestMessage) : m_largest(largest) {}

  // The messages completed by `bytes`. Fails, for good, when one grows past the largest size.
  core::Expected<std::vector<std::string>, std::string> feed(std::string_view bytes);

 private:
  std::size_t m_largest;
  std::string m_partial;
  bool m_failed = false;
};

// One message as written to the pipe.
std::string frame_message(std::string_view json);

}  // namespace palvony::platform::chromium
