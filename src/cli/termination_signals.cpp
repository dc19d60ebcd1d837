#include "cli/termination_signals.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <system_error>
#include <thread>
#include <utility>

#include "runtime/thread_name.h"

namespace glimra {
namespace {

sigset_t terminationSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, signal);
  return signals;
}

// Ends the process by `signal` itself: default action, unblocked, raised at
// this thread. Should the process survive that, it exits as a shell reports
// a death by signal.
[[noreturn]] void endBySignal(int signal) {
  std::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

}  // namespace

void blockTerminationSignals() {
  const sigset_t signals = terminationSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

bool watchTerminationSignals(std::function<void()> beforeEnd) {
  const sigset_t signals = terminationSignals();
  try {
    std::thread([signals, beforeEnd = std::move(beforeEnd)] {
      nameCurrentThread("glimra.signals");
      int signal = 0;
      while (sigwait(&signals, &signal) != 0) {
      }
      beforeEnd();
      endBySignal(signal);
    }).detach();
    return true;
  } catch (const std::system_error&) {
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    return false;
  }
}

}  // namespace glimra
