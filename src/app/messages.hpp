// The sentences of the application shell, proofread in one place.
#pragma once

#include <string_view>

namespace palvony::app::messages {

inline constexpr std::string_view kOriginUnavailable = "Origine indisponible";
inline constexpr std::string_view kReservedCommand = "Commande réservée à l’application Palvony.";

// Why the offline page is shown, by the shell's reason for the failed load.
inline constexpr std::string_view kOfflineNetwork = "Le réseau ou le serveur de Palvony est injoignable.";
inline constexpr std::string_view kOfflineDns = "L’adresse de Palvony est introuvable : vérifiez votre connexion.";
inline constexpr std::string_view kOfflineTls = "La connexion sécurisée avec Palvony a échoué.";
inline constexpr std::string_view kOfflineTimeout = "Palvony ne répond pas pour le moment.";
inline constexpr std::string_view kOfflineOther = "La page de Palvony n’a pas pu être chargée.";
inline constexpr std::string_view kOfflineCrashed = "La page de Palvony s’est arrêtée de façon inattendue.";

// Window titles.
inline constexpr std::string_view kSignInTitle = "Connexion · Palvony";

// Printed when the shell cannot be built (English, for the terminal).
inline constexpr std::string_view kCouldNotStart = "Palvony could not start";
inline constexpr std::string_view kEngineWithoutSandbox =
    "Palvony runs as root: its web engine (Chromium) runs without its sandbox.";
inline constexpr std::string_view kPageCrashedLoadedAgain = "Palvony: the service's page crashed and is loaded again";
inline constexpr std::string_view kPageCrashedAgain =
    "Palvony: the service's page crashed again soon after; the offline page is shown";
inline constexpr std::string_view kEngineEnded = "Palvony: its web engine (Chromium) ended unexpectedly";
inline constexpr std::string_view kEngineDidNotStart = "its web engine (Chromium) ended before showing its window";

}  // namespace palvony::app::messages
