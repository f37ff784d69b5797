/*
 * Looks up error texts in errmsg.ini in the program directory, choosing the section by the
 * language that a registered callback reports for the calling thread.
 */
#include "db/SqlErrorText.h"

#include <mutex>

#include "platform/VIniFile.h"
#include "platform/VPaths.h"

namespace {
struct LanguageProvider {
  std::mutex lock;
  ThreadLanguageFn fn = nullptr;  // guarded by lock
  void* context = nullptr;        // guarded by lock
};

LanguageProvider& Provider() {
  static LanguageProvider provider;
  return provider;
}

long CallingThreadLanguage() {
  LanguageProvider& provider = Provider();
  ThreadLanguageFn fn = nullptr;
  void* context = nullptr;
  {
    // Only the pointers are copied under the lock; the callback runs outside it, so it may call
    // SetThreadLanguageProvider itself without deadlock.
    std::scoped_lock lock(provider.lock);
    fn = provider.fn;
    context = provider.context;
  }
  // Without a provider the language is 0, which reads the English section.
  return fn ? fn(context) : 0;
}
}  // namespace

void SetThreadLanguageProvider(ThreadLanguageFn fn, void* context) {
  LanguageProvider& provider = Provider();
  std::scoped_lock lock(provider.lock);
  provider.fn = fn;
  provider.context = context;
}

std::string GetErrorTextForLanguage(long code, long language) {
  const char* section = language == 1 ? "ErrRussian" : language == 2 ? "ErrNational" : "ErrEnglish";
  // The file is opened again at every lookup; a code missing from the section yields the built-in
  // default text.
  VIniFile ini((VPaths::ProgramDirectory() + "errmsg.ini").c_str());
  char buf[255];
  ini.GetString(section, std::to_string(code).c_str(), "Нет описания ошибки", buf, sizeof buf);
  return buf;
}

std::string GetErrorText(long code, std::string* out) {
  std::string text = GetErrorTextForLanguage(code, CallingThreadLanguage());
  if (out) *out = text;
  return text;
}
