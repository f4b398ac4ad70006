/*
 * Counts the processors in the process's affinity mask and starts helper threads with most signals
 * blocked.
 */
#include "file/threads.h"

#include <sched.h>
#include <signal.h>

#include <initializer_list>

std::size_t processors_usable() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return CPU_SETSIZE;
  return static_cast<std::size_t>(CPU_COUNT(&set));
}

bool start_quiet_thread(pthread_t& thread, void* (*run)(void*), void* arg, std::size_t stack) {
  sigset_t blocked, old;
  sigfillset(&blocked);
  // A full set less these leaves a thread's own write and fault signals deliverable to it.
  for (const int sig : {SIGPIPE, SIGXFSZ, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS})
    sigdelset(&blocked, sig);
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, stack);
  // The new thread starts with the mask of the thread that creates it.
  pthread_sigmask(SIG_BLOCK, &blocked, &old);
  const bool started = pthread_create(&thread, &attr, run, arg) == 0;
  // Runs whether or not the thread started, so the caller never keeps the blocked mask.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attr);
  return started;
}
