#include "app/languages.hpp"

#include <vector>

namespace palvony::app {

namespace {

// "fr_FR.UTF-8@euro" → "fr-FR"; empty for C, POSIX or a name that is no locale.
std::string language_tag(std::string_view locale) {
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return {};
  std::string tag;
  for (const char c : locale) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && c != '_') return {};
    tag += c == '_' ? '-' : c;
  }
  return tag;
}

void add(std::vector<std::string>& tags, std::string tag) {
  if (tag.empty()) return;
  for (const auto& present : tags) {
    if (present == tag) return;
  }
  tags.push_back(std::move(tag));
}

}  // namespace

std::string accept_languages(const LocaleVariables& locale) {
  std::string_view chosen;
  for (const std::string_view variable : {locale.lc_all, locale.lc_messages, locale.lang}) {
    if (!variable.empty()) {
      chosen = variable;
      break;
    }
  }
  // gettext leaves LANGUAGE aside when the messages' locale is C.
  std::vector<std::string_view> wanted;
  if (!locale.language.empty() && !language_tag(chosen).empty()) {
    std::string_view rest = locale.language;
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      wanted.push_back(rest.substr(0, colon));
      rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
  } else {
    wanted.push_back(chosen);
  }
  // Each tag, then its language alone, as a browser sends them: "fr-FR,fr".
  std::vector<std::string> tags;
  for (const auto entry : wanted) {
    const std::string tag = language_tag(entry);
    add(tags, tag);
    add(tags, tag.substr(0, tag.find('-')));
  }
  std::string joined;
  for (const auto& tag : tags) joined += (joined.empty() ? "" : ",") + tag;
  return joined;
}

}  // namespace palvony::app
