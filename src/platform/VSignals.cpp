/*
 * Records stop requests in a flag and wakes pollers through a non-blocking self-pipe. The handler,
 * RequestStop and Wake each write one byte, which makes WakeFd's end readable, and Drain or Clear
 * empties it. The pipe is made once, by whichever call comes first.
 */
#include "platform/VSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace {
volatile sig_atomic_t g_stop = 0;
int g_pipe[2] = {-1, -1};
std::once_flag g_pipeOnce;

void MakePipe() {
  // On failure both ends stay -1, so wakes and drains are skipped and only the flag reports a
  // stop.
  if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
}

void WriteWake() {
  if (g_pipe[1] >= 0) {
    // The handler can run between another call and its errno check, so errno is restored after the
    // write.
    int saved = errno;
    char c = 1;
    (void)!::write(g_pipe[1], &c, 1);
    errno = saved;
  }
}

void OnStopSignal(int) {
  g_stop = 1;
  WriteWake();
}
}  // namespace

bool VSignals::Install() {
  std::call_once(g_pipeOnce, MakePipe);
  static std::once_flag installed;
  bool ok = true;
  std::call_once(installed, [&ok] {
    struct sigaction sa = {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ok = sigaction(SIGTERM, &sa, nullptr) == 0 && sigaction(SIGINT, &sa, nullptr) == 0;
    signal(SIGPIPE, SIG_IGN);
  });
  return ok;
}

bool VSignals::StopRequested() {
  return g_stop != 0;
}

void VSignals::RequestStop() {
  std::call_once(g_pipeOnce, MakePipe);
  g_stop = 1;
  WriteWake();
}

int VSignals::WakeFd() {
  std::call_once(g_pipeOnce, MakePipe);
  return g_pipe[0];
}

void VSignals::Wake() {
  std::call_once(g_pipeOnce, MakePipe);
  WriteWake();
}

void VSignals::Clear() {
  g_stop = 0;
  Drain();
}

void VSignals::Drain() {
  if (g_pipe[0] < 0) return;
  char buf[64];
  while (::read(g_pipe[0], buf, sizeof buf) > 0) {
  }
}
