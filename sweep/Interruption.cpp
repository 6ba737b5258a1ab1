#include "sweep/Interruption.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <atomic>

namespace {

// One flag for both kinds of stop, so that the step loop reads one word;
// a stop asked for by the program holds this in place of a signal number.
constexpr int kRequested = -1;

std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler stores into it");

void FirstStop(int reason) {
  int none = 0;
  stopSignal.compare_exchange_strong(none, reason, std::memory_order_relaxed);
}

extern "C" void OnStopSignal(int signal) { FirstStop(signal); }

// The test hook's signal and run, 0 while it is unset.
int hookSignal = 0;
long hookRun = 0;
std::atomic<long> runsStarted{0};

void ReadTestHook() {
  const char* text = std::getenv("VSM_TEST_SIGNAL_AT_RUN");
  if (!text) return;
  const struct {
    const char* name;
    int signal;
  } names[] = {{"INT ", SIGINT}, {"TERM ", SIGTERM}, {"KILL ", SIGKILL}};
  for (const auto& [name, signal] : names) {
    if (std::strncmp(text, name, std::strlen(name)) != 0) continue;
    char* end = nullptr;
    const long run = std::strtol(text + std::strlen(name), &end, 10);
    if (run >= 1 && *end == '\0') {
      hookSignal = signal;
      hookRun = run;
      return;
    }
  }
  std::fprintf(stderr, "VSM_TEST_SIGNAL_AT_RUN: '%s' is not 'INT N', 'TERM N' or 'KILL N' with N from 1\n", text);
  std::exit(2);
}

} // namespace

void InstallInterruptionHandlers() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Restarted system calls: a write interrupted by Ctrl-C goes on, and the
  // flag is looked at between steps.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  ReadTestHook();
}

void NoteRunStarting() {
  // To the process, not the thread, as a signal from outside would come.
  if (hookSignal != 0 && runsStarted.fetch_add(1, std::memory_order_relaxed) + 1 == hookRun)
    kill(getpid(), hookSignal);
}

bool StopRequested() { return stopSignal.load(std::memory_order_relaxed) != 0; }

int StopSignal() {
  const int reason = stopSignal.load(std::memory_order_relaxed);
  return reason == kRequested ? 0 : reason;
}

void RequestStop() { FirstStop(kRequested); }

void WithdrawStopRequest() {
  int requested = kRequested;
  stopSignal.compare_exchange_strong(requested, 0, std::memory_order_relaxed);
}

void StopForClosedOutput() { FirstStop(SIGPIPE); }

void EndAsKilledBy(int signal) {
  std::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  std::raise(signal);
  std::_Exit(128 + signal);
}
