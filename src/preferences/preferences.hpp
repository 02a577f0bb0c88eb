// The user's native settings record and the lock that guards the current one.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <string>

namespace palvony::preferences {

struct Preferences {
  bool presence = false;
  bool vr_detection = false;
  bool auto_vr_audio = false;
  bool shortcuts = false;
  std::string ptt = "Control+Shift+Space";
  std::string mute = "Control+Shift+KeyM";
  std::string deafen = "Control+Shift+KeyD";

  bool operator==(const Preferences&) const = default;
};

inline constexpr std::size_t kMaximumAcceleratorBytes = 64;

// Each accelerator is 1 to 64 bytes long (UTF-8 bytes). A record that breaks this was never
// saved by the program, so neither the file nor the page may bring one in.
inline bool has_valid_accelerator_lengths(const Preferences& record) {
  for (const auto* text : {&record.ptt, &record.mute, &record.deafen}) {
    if (text->empty() || text->size() > kMaximumAcceleratorBytes) return false;
  }
  return true;
}

// The current record. The lock is held only to copy or replace it.
class PreferencesStore {
 public:
  explicit PreferencesStore(Preferences initial = {}) : m_current(std::move(initial)) {}

  Preferences copy() const {
    std::lock_guard lock(m_mutex);
    return m_current;
  }
  void replace(Preferences next) {
    std::lock_guard lock(m_mutex);
    m_current = std::move(next);
  }

 private:
  mutable std::mutex m_mutex;
  Preferences m_current;
};

}  // namespace palvony::preferences
