/*
 * Takes the message locale from the environment and tests its language prefix.
 */
#include "platform/VLocale.h"

#include <cstdlib>

std::string VLocale::MessagesLocale() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return v;
  }
  return std::string();
}

bool VLocale::IsRussian() {
  std::string l = MessagesLocale();
  // The third character must end the language, so "rus" is not Russian.
  return l.size() >= 2 && (l[0] == 'r' || l[0] == 'R') && (l[1] == 'u' || l[1] == 'U') &&
         (l.size() == 2 || l[2] == '_' || l[2] == '.' || l[2] == '@' || l[2] == '-');
}
