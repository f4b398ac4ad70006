/*
 * Passes read and write turns between workers through atomic counters. A waiter first spins
 * without the lock, then sleeps on one condition variable. Changes after set-up are stored under
 * the lock and broadcast, so a sleeper cannot miss one.
 */
#include "file/turns.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace {

// About 20 microseconds of checking before a worker sleeps.
constexpr int SPINS = 4000;

bool ready(const std::atomic<std::size_t>& counter, std::size_t value) {
  return counter.load(std::memory_order_acquire) >= value;
}

// The end is exclusive: with end at 3, turn 2 still runs and turn 3 is over.
bool over(const turns& t, std::size_t turn) {
  return t.stopped.load(std::memory_order_acquire) || t.end.load(std::memory_order_acquire) <= turn;
}

// Tells the core that this is a spin, so that it spends less on it.
void spin_pause() {
#if defined(__x86_64__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

// With default attributes these cannot fail on Linux.
void turns_init(turns& t) {
  t.next_read = 0;
  t.next_write = 0;
  t.written = 0;
  t.end = SIZE_MAX;
  t.stopped = false;
  t.wake_fd = -1;
  pthread_mutex_init(&t.lock, nullptr);
  pthread_cond_init(&t.changed, nullptr);
}

void turns_destroy(turns& t) {
  // The descriptor is closed here, so whoever set it must not close it too.
  if (t.wake_fd >= 0) close(t.wake_fd);
  pthread_cond_destroy(&t.changed);
  pthread_mutex_destroy(&t.lock);
}

bool turns_wait(turns& t, const std::atomic<std::size_t>& counter, std::size_t value,
                std::size_t turn) {
  for (int i = 0; i < SPINS; ++i) {
    // A stop wins even when the counter has already reached the value.
    if (ready(counter, value) || over(t, turn)) return !over(t, turn);
    spin_pause();
  }
  // Testing again under the lock catches a change made after the last spin, whose broadcast would
  // have found nobody asleep.
  pthread_mutex_lock(&t.lock);
  while (!ready(counter, value) && !over(t, turn)) pthread_cond_wait(&t.changed, &t.lock);
  pthread_mutex_unlock(&t.lock);
  return !over(t, turn);
}

void turns_pass(turns& t, std::atomic<std::size_t>& counter, std::size_t value) {
  pthread_mutex_lock(&t.lock);
  counter.store(value, std::memory_order_release);
  pthread_cond_broadcast(&t.changed);
  pthread_mutex_unlock(&t.lock);
}

void turns_pass_write(turns& t, std::size_t written, std::size_t next) {
  pthread_mutex_lock(&t.lock);
  // Stored before next_write, so a worker that sees the new write turn also sees this count.
  t.written.store(written, std::memory_order_release);
  t.next_write.store(next, std::memory_order_release);
  pthread_cond_broadcast(&t.changed);
  pthread_mutex_unlock(&t.lock);
}

void turns_end(turns& t, std::size_t turn) { turns_pass(t, t.end, turn); }

void turns_stop(turns& t) {
  pthread_mutex_lock(&t.lock);
  t.stopped.store(true, std::memory_order_release);
  pthread_cond_broadcast(&t.changed);
  pthread_mutex_unlock(&t.lock);
  // An eventfd stays readable until it is read, so a reader that polls only later still wakes.
  if (t.wake_fd >= 0) (void)eventfd_write(t.wake_fd, 1);
}
