// The call window's sentences, proofread in one place.
#pragma once

#include <string_view>

namespace palvony::callwindow::messages {

inline constexpr std::string_view kShowFailed = "Affichage impossible";
inline constexpr std::string_view kHideFailed = "Masquage impossible";
inline constexpr std::string_view kCreateFailed = "Création de l’overlay impossible";
inline constexpr std::string_view kClickThroughUnavailable = "Mode transparent aux clics indisponible";
inline constexpr std::string_view kStateTooLarge = "État trop volumineux";
inline constexpr std::string_view kOverlayUnavailable = "Overlay indisponible";
inline constexpr std::string_view kOriginUnavailable = "Origine indisponible";
inline constexpr std::string_view kActionNotAllowed = "Action vocale non autorisée";
inline constexpr std::string_view kApplicationUnavailable = "Application indisponible";
inline constexpr std::string_view kActionFailed = "Action impossible";
inline constexpr std::string_view kInvalidHand = "Poignet invalide";
inline constexpr std::string_view kVrOverlayUnavailable =
    "L’overlay SteamVR intégré est actuellement disponible sur Windows.";

// What the call window says when the program was upgraded while it ran: the new version's parts
// cannot be loaded into the old program.
inline constexpr std::string_view kRestartAfterUpdate =
    "Palvony a été mis à jour : redémarrez l’application pour ouvrir la fenêtre d’appel.";

// The call window's title bar.
inline constexpr std::string_view kWindowTitle = "Palvony · Vocal";

}  // namespace palvony::callwindow::messages
