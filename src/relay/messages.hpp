// The relay node's sentences for the user, in one place so that they are proofread together.
// Every failure hands one of them up unchanged.
#pragma once

#include <string_view>

namespace palvony::relay::messages {

// Relay and lease tokens.
inline constexpr std::string_view kTokenTooLong = "Jeton trop long";
inline constexpr std::string_view kInvalidSignatureOrExpiry = "Signature ou expiration du relais invalide";
inline constexpr std::string_view kInvalidRights = "Droits du relais invalides";

// Starting the node.
inline constexpr std::string_view kInvalidOrigin = "Origine invalide";
inline constexpr std::string_view kPublicIpv4Required = "IPv4 publique requise";
inline constexpr std::string_view kStartRequirements = "IPv4 publique, port ≥1024 et limite de 1 à 10 Mbps requis.";
inline constexpr std::string_view kHttpsUnavailable = "HTTPS indisponible";
inline constexpr std::string_view kBackendUnreachable = "Backend injoignable";
inline constexpr std::string_view kRelayNotConfigured = "Relais non configuré";
inline constexpr std::string_view kInvalidKeyAnswer = "Clé invalide";
inline constexpr std::string_view kWrongIssuer = "Émetteur du relais incorrect";
inline constexpr std::string_view kInvalidPublicKey = "Clé publique invalide";
inline constexpr std::string_view kInstanceUnavailable = "Instance indisponible";

// The running node; each one ends the heartbeat task and becomes its state.
inline constexpr std::string_view kTokenExpired = "Jeton expiré";
inline constexpr std::string_view kHeartbeatUnavailable = "Heartbeat indisponible";
inline constexpr std::string_view kAuthorizationRefused = "Autorisation du relais refusée";
inline constexpr std::string_view kHeartbeatInvalid = "Heartbeat invalide";
inline constexpr std::string_view kLeaseMissing = "Bail absent";
inline constexpr std::string_view kLeaseNotAllowed = "Bail non autorisé";
inline constexpr std::string_view kTurnPortUnavailable = "Port TURN indisponible";
inline constexpr std::string_view kTurnStartFailed = "Démarrage TURN impossible";

// The states that desktop_relay_status reports besides a failure message.
inline constexpr std::string_view kStateStopped = "stopped";
inline constexpr std::string_view kStateConnecting = "connecting";
inline constexpr std::string_view kStateWaiting = "waiting";
inline constexpr std::string_view kStateRunning = "running";

}  // namespace palvony::relay::messages
