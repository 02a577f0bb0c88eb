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

// The command line's texts, for the terminal.
inline constexpr std::string_view kUsage =
    "Utilisation : palvony [OPTION]\n"
    "\n"
    "Sans option, ouvre Palvony, ou montre sa fenêtre s’il est déjà ouvert.\n"
    "Les options de raccourci transmettent une action à Palvony déjà ouvert, sans rien\n"
    "démarrer, pour les raccourcis clavier du bureau ; elles n’agissent que si les\n"
    "raccourcis sont activés dans Palvony.\n"
    "\n"
    "  --ptt=press     appuyer pour parler : touche enfoncée\n"
    "  --ptt=release   appuyer pour parler : touche relâchée\n"
    "  --ptt=toggle    appuyer pour parler : enfoncée, puis relâchée à l’appel suivant\n"
    "  --mute          couper ou rétablir le micro\n"
    "  --deafen        couper ou rétablir le son\n"
    "  --help          afficher cette aide\n"
    "  --version       afficher la version\n";
inline constexpr std::string_view kUnknownOption = "Option inconnue : ";
inline constexpr std::string_view kUnexpectedArgument = "Argument inattendu : ";
inline constexpr std::string_view kOptionTakesNoValue = "Cette option ne prend pas de valeur : ";
inline constexpr std::string_view kPushToTalkValueMissing = "L’option --ptt attend press, release ou toggle.";
inline constexpr std::string_view kPushToTalkValueUnknown = "L’option --ptt attend press, release ou toggle, pas ";
inline constexpr std::string_view kOneOptionOnly = "Une seule option à la fois.";
inline constexpr std::string_view kSeeHelp = "« palvony --help » liste les options.";
inline constexpr std::string_view kNotRunning = "Palvony n’est pas ouvert : aucune action transmise.";
inline constexpr std::string_view kActionNotDelivered = "L’action n’a pas pu être transmise à Palvony";

}  // namespace palvony::app::messages
