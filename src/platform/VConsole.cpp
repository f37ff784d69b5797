#include "platform/VConsole.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/CodePage.h"

namespace {
std::mutex g_outMutex;
std::function<void(const std::string&)> g_hook;  // guarded by g_outMutex

std::mutex g_termMutex;
bool g_termSaved = false;  // guarded by g_termMutex
struct termios g_savedTerm;
bool g_keysEnabled = false;
bool g_inputEnded = false;

std::string CharsetFromLocale(const char* locale) {
  if (!locale || !*locale) return std::string();
  std::string l = locale;
  size_t dot = l.find('.');
  if (dot == std::string::npos) return std::string();
  std::string cs = l.substr(dot + 1);
  size_t at = cs.find('@');
  if (at != std::string::npos) cs.erase(at);
  std::string lower;
  for (char c : cs) lower += static_cast<char>(tolower(static_cast<unsigned char>(c)));
  if (lower == "utf8" || lower == "utf-8") return "UTF-8";
  return cs;
}

void WriteAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void Output(const std::string& text, bool newline) {
  static const std::string charset = VConsole::TerminalCharset();
  std::string out = ConvertCharset(text, "CP1251", charset.c_str());
  if (newline) out += '\n';
  std::scoped_lock lock(g_outMutex);
  if (g_hook) g_hook(text);
  WriteAll(STDOUT_FILENO, out);
}
}  // namespace

std::string VConsole::TerminalCharset() {
  // The first of the variables that is set decides, as for the C library.
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) {
      std::string cs = CharsetFromLocale(v);
      return cs.empty() ? std::string("UTF-8") : cs;
    }
  }
  return "UTF-8";
}

void VConsole::WriteLine(const std::string& text) {
  Output(text, true);
}

void VConsole::Write(const std::string& text) {
  Output(text, false);
}

void VConsole::SetHook(std::function<void(const std::string&)> hook) {
  std::scoped_lock lock(g_outMutex);
  g_hook = std::move(hook);
}

void VConsole::Beep() {
  if (isatty(STDOUT_FILENO)) WriteAll(STDOUT_FILENO, "\a");
}

bool VConsole::EnableKeys() {
  std::scoped_lock lock(g_termMutex);
  if (g_keysEnabled) return true;
  if (isatty(STDIN_FILENO)) {
    struct termios t;
    if (tcgetattr(STDIN_FILENO, &t) != 0) return false;
    g_savedTerm = t;
    g_termSaved = true;
    t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &t);
    std::atexit([] { VConsole::RestoreTerminal(); });
  }
  g_keysEnabled = true;
  g_inputEnded = false;
  return true;
}

void VConsole::RestoreTerminal() {
  std::scoped_lock lock(g_termMutex);
  if (g_termSaved) {
    tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerm);
    g_termSaved = false;
  }
}

int VConsole::WaitKey(int timeoutMs, int wakeFd) {
  struct pollfd fds[2];
  int n = 0;
  bool keys;
  {
    std::scoped_lock lock(g_termMutex);
    keys = g_keysEnabled && !g_inputEnded;
  }
  int keyIndex = -1;
  if (keys) {
    fds[n] = {STDIN_FILENO, POLLIN, 0};
    keyIndex = n++;
  }
  if (wakeFd >= 0) fds[n++] = {wakeFd, POLLIN, 0};
  if (n == 0) {
    struct timespec ts = {timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
    return -1;
  }
  int rc = poll(fds, static_cast<nfds_t>(n), timeoutMs);
  if (rc <= 0 || keyIndex < 0 || !(fds[keyIndex].revents & (POLLIN | POLLHUP | POLLERR))) return -1;
  unsigned char c;
  ssize_t r = ::read(STDIN_FILENO, &c, 1);
  if (r == 1) return c;
  if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) {
    std::scoped_lock lock(g_termMutex);
    g_inputEnded = true;
  }
  return -1;
}
