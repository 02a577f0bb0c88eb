// The languages the service's page is told (navigator.languages, Accept-Language), from the
// session's locale as gettext reads it: LANGUAGE's list unless the locale is C, else the first of
// LC_ALL, LC_MESSAGES and LANG that is set.
//
//   accept_languages({.language = "fr_FR:en", .lang = "fr_FR.UTF-8"}) == "fr-FR,fr,en"
#pragma once

#include <string>
#include <string_view>

namespace palvony::app {

struct LocaleVariables {
  std::string_view language;     // LANGUAGE
  std::string_view lc_all;       // LC_ALL
  std::string_view lc_messages;  // LC_MESSAGES
  std::string_view lang;         // LANG
};

// The language tags, most wanted first, comma-separated ("fr-FR,fr"); empty for the C locale or
// none set (the engine's own default then).
std::string accept_languages(const LocaleVariables& locale);

}  // namespace palvony::app
