// The languages the service is told, from the session's locale variables.
#include "app/languages.hpp"

#include <gtest/gtest.h>

namespace palvony::app {
namespace {

TEST(AcceptLanguages, FollowTheSessionsLocaleAsGettextDoes) {
  struct Case {
    LocaleVariables locale;
    const char* expected;
  };
  const Case cases[] = {
      {{.lang = "fr_FR.UTF-8"}, "fr-FR,fr"},
      {{.lang = "de_DE.UTF-8@euro"}, "de-DE,de"},
      {{.lang = "en_US.UTF-8"}, "en-US,en"},
      {{.lang = "pt"}, "pt"},
      // The first of LC_ALL, LC_MESSAGES and LANG that is set.
      {{.lc_all = "de_AT.UTF-8", .lc_messages = "fr_FR.UTF-8", .lang = "en_US.UTF-8"}, "de-AT,de"},
      {{.lc_messages = "fr_CA.UTF-8", .lang = "en_US.UTF-8"}, "fr-CA,fr"},
      // LANGUAGE's list, in its order, each language once.
      {{.language = "fr_BE:fr_FR:en_GB", .lang = "fr_BE.UTF-8"}, "fr-BE,fr,fr-FR,en-GB,en"},
      {{.language = "es::it", .lang = "es_ES.UTF-8"}, "es,it"},
      // ... unless the locale is C, which turns LANGUAGE off.
      {{.language = "fr_FR", .lang = "C.UTF-8"}, ""},
      {{.language = "fr_FR"}, ""},
      {{.lang = "POSIX"}, ""},
      {{}, ""},
      // What is no locale name says nothing.
      {{.lang = "fr_FR\"--flag"}, ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.locale.language) + "|" + std::string(test.locale.lc_all) + "|" +
                 std::string(test.locale.lc_messages) + "|" + std::string(test.locale.lang));
    EXPECT_EQ(accept_languages(test.locale), test.expected);
  }
}

}  // namespace
}  // namespace palvony::app
