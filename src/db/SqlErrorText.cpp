#include "db/SqlErrorText.h"

#include <atomic>

#include "platform/VIniFile.h"
#include "platform/VPaths.h"

namespace {
std::atomic<ThreadLanguageFn> g_languageFn{nullptr};
}

void SetThreadLanguageProvider(ThreadLanguageFn fn) { g_languageFn.store(fn); }

std::string GetErrorTextForLanguage(long code, long language) {
  const char* section = language == 1 ? "ErrRussian" : language == 2 ? "ErrNational" : "ErrEnglish";
  VIniFile ini((VPaths::ProgramDirectory() + "errmsg.ini").c_str());
  char buf[255];
  ini.GetString(section, std::to_string(code).c_str(), "Нет описания ошибки", buf, sizeof buf);
  return buf;
}

std::string GetErrorText(long code, std::string* out) {
  ThreadLanguageFn fn = g_languageFn.load();
  std::string text = GetErrorTextForLanguage(code, fn ? fn() : 0);
  if (out) *out = text;
  return text;
}
