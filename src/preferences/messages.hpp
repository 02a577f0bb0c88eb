// The sentences of the preferences and shortcuts, proofread in one place.
#pragma once

#include <string_view>

namespace palvony::preferences::messages {

// desktop_preferences and desktop_configure.
inline constexpr std::string_view kInvalidShortcuts = "Choisissez trois raccourcis distincts et valides.";
inline constexpr std::string_view kDirectoryUnavailable = "Répertoire indisponible";
inline constexpr std::string_view kInvalidSettings = "Réglages invalides";
// For a record whose lock cannot be taken. A C++ mutex is never left unusable, so nothing here
// answers it; it is kept with its siblings for the page's translators.
inline constexpr std::string_view kSettingsUnavailable = "Réglages indisponibles";
inline constexpr std::string_view kSaveFailed = "Enregistrement impossible";

// register_shortcuts.
inline constexpr std::string_view kUnrecognisedShortcut = "Raccourci clavier non reconnu.";
inline constexpr std::string_view kShortcutsUnavailable = "Raccourcis indisponibles";
inline constexpr std::string_view kShortcutTaken = "Ce raccourci est déjà utilisé par une autre application.";

// What each shortcut does, for desktops that list an application's shortcuts (the portal).
inline constexpr std::string_view kPushToTalkDescription = "Appuyer pour parler";
inline constexpr std::string_view kMuteDescription = "Couper ou rétablir le micro";
inline constexpr std::string_view kDeafenDescription = "Couper ou rétablir le son";

}  // namespace palvony::preferences::messages
