// The texts of error codes that clients receive and log records carry, read
// from errmsg.ini in the server directory in the language of the calling
// thread's session. The file is read once and kept; a call reads it again
// only when its identity, size or modification time has changed since (an
// edited or replaced file takes effect at the next reply). Never fails: a
// missing text is "Нет описания ошибки". Any thread may call; the kept texts
// are guarded by a lock of their own.
#pragma once

#include <string>

// Language of the session served by the calling thread (0 when the thread
// serves none): 1 Russian, 2 national, anything else English. The session
// registry installs its lookup here (`fn` is called with `context`) while the
// server runs; until then, and after it is removed (null), every thread has
// language 0. Install and remove while no other thread looks texts up.
using ThreadLanguageFn = long (*)(void* context);
void SetThreadLanguageProvider(ThreadLanguageFn fn, void* context);

// The text of `code`; `out`, when given, receives it too. At most 254
// characters.
std::string GetErrorText(long code, std::string* out = nullptr);
// The same for an explicit language (for the tests and the session code).
std::string GetErrorTextForLanguage(long code, long language);
// How many times the file has been read in this process (a test's seam).
unsigned long ErrorTextFileReads();
