// The notifications' sentences, proofread in one place.
#pragma once

#include <string_view>

namespace palvony::notifications::messages {

inline constexpr std::string_view kTooLong = "Notification trop longue";
inline constexpr std::string_view kRefused = "Notifications refusées par le système";
// The notifications' default action, where a server names it.
inline constexpr std::string_view kOpenAction = "Ouvrir";

}  // namespace palvony::notifications::messages
