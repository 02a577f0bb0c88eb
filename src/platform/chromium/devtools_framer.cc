/*
 * Cuts a stream of NUL-terminated texts into messages, carrying an unfinished tail from one feed
 * to the next, and adds the same terminator to outgoing text.
 */
#include "platform/chromium/devtools_framer.hpp"

namespace palvony::platform::chromium {

namespace {
constexpr std::string_view kTooLarge = "a DevTools message is larger than the shell accepts";
}

core::Expected<std::vector<std::string>, std::string> DevToolsFramer::feed(std::string_view bytes) {
  if (m_failed) return core::unexpected(std::string(kTooLarge));
  std::vector<std::string> messages;
  while (!bytes.empty()) {
    const auto end = bytes.find('\0');
    const auto piece = bytes.substr(0, end);
    // Checked before appending, so the buffer stays within the limit; messages already completed
    // in this call are dropped with the error.
    if (m_partial.size() + piece.size() > m_largest) {
      m_failed = true;
      m_partial.clear();
      m_partial.shrink_to_fit();
      return core::unexpected(std::string(kTooLarge));
    }
    m_partial.append(piece);
    if (end == std::string_view::npos) break;
    messages.push_back(std::move(m_partial));
    // A moved-from string has no specified content.
    m_partial.clear();
    bytes.remove_prefix(end + 1);
  }
  return messages;
}

std::string frame_message(std::string_view json) {
  std::string framed(json);
  framed.push_back('\0');
  return framed;
}

}  // namespace palvony::platform::chromium
