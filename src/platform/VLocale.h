#pragma once
// The user's language as the process locale gives it: the first of LC_ALL,
// LC_MESSAGES and LANG that is set decides. Thread-safe (reads only).
#include <string>

class VLocale {
 public:
  static std::string MessagesLocale();
  // True when that locale's language is Russian ("ru", "ru_RU.UTF-8", ...).
  static bool IsRussian();
};
