#include "file/threads.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

std::size_t processors_usable() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return CPU_SETSIZE;
  return static_cast<std::size_t>(CPU_COUNT(&set));
}

std::size_t processors_idle() {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  const std::size_t all = online > 0 ? static_cast<std::size_t>(online) : CPU_SETSIZE;
  // "0.50 0.40 0.30 RUNNING/TASKS LAST_PID"
  char text[128];
  const int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return all;
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return all;
  text[n] = '\0';
  const char* field = text;
  for (int spaces = 0; spaces < 3 && field != nullptr; ++spaces) {
    field = std::strchr(field, ' ');
    if (field != nullptr) ++field;
  }
  if (field == nullptr || *field < '0' || *field > '9') return all;
  std::size_t running = 0;
  for (; *field >= '0' && *field <= '9'; ++field)
    running = running * 10 + static_cast<std::size_t>(*field - '0');
  const std::size_t others = running > 0 ? running - 1 : 0;  // this thread runs
  return others >= all ? 0 : all - others;
}

bool start_quiet_thread(pthread_t& thread, void* (*run)(void*), void* arg, std::size_t stack) {
  sigset_t blocked, old;
  sigfillset(&blocked);
  for (const int sig : {SIGPIPE, SIGXFSZ, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS})
    sigdelset(&blocked, sig);
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, stack);
  // The new thread starts with the mask of the thread that creates it.
  pthread_sigmask(SIG_BLOCK, &blocked, &old);
  const bool started = pthread_create(&thread, &attr, run, arg) == 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attr);
  return started;
}
