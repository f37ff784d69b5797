#pragma once
// The server's console: status lines out, single keys in.
//
// Output: texts are Windows-1251; each line is converted to the terminal's
// charset (the charset of LC_ALL / LC_CTYPE / LANG, UTF-8 when they name none)
// and written with one write, so lines of different threads never mix.
// Input: when standard input is a terminal it is put in non-canonical mode
// without echo (Ctrl-C still raises SIGINT) and restored at exit; when it is a
// pipe, its bytes are the keys; at end of input no more keys are read.
// All functions are thread-safe; keys are meant to be read by one thread.
#include <functional>
#include <string>

class VConsole {
 public:
  // Writes the Windows-1251 text and a line end.
  static void WriteLine(const std::string& text);
  // Writes the text without a line end (progress dots).
  static void Write(const std::string& text);
  // The charset console output is converted to (an iconv name).
  static std::string TerminalCharset();
  // Tests: every text written also goes to `hook` (Windows-1251, without the
  // line end); an empty function removes the hook.
  static void SetHook(std::function<void(const std::string&)> hook);
  // A beep: BEL to the terminal, nothing when output is not a terminal.
  static void Beep();

  // Prepares key input (see above); false when standard input gives no keys.
  static bool EnableKeys();
  // Puts the terminal back as it was (also run at exit).
  static void RestoreTerminal();
  // Waits up to timeoutMs for a key or until `wakeFd` (-1: none) is readable.
  // Returns the key's character, or -1 when none came.
  static int WaitKey(int timeoutMs, int wakeFd);
};
