// The turns that the workers of one run take. Turn k is block k of the
// input: read, converted and written by one worker (the calling thread, or
// with two workers, the calling thread the even turns and a thread of its
// own the odd ones), so that a block's bytes stay in the cache of the core
// that read them until they are written. The reads are taken in the order
// of the turns, and so are the writes: the output grows strictly in order,
// a true prefix of the whole at every moment. This is the one place where
// the workers meet.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>

struct turns {
  pthread_mutex_t lock;
  pthread_cond_t changed;               // a counter below moved, or the run stopped
  std::atomic<std::size_t> next_read;   // the turn whose read may start
  std::atomic<std::size_t> next_write;  // the turn whose write may start
  std::atomic<std::size_t> written;     // turns whose bytes are all written
  std::atomic<std::size_t> end;         // the turn after the last, once known
  std::atomic<bool> stopped;            // a write failed: no more reads or writes
  int wake_fd;  // readable once stopped, for a reader that awaits its input; -1: none
};

void turns_init(turns& t);
void turns_destroy(turns& t);

// Waits until `counter` reaches `value`; false if the run stopped, or ended
// before turn `turn`, first. A short spin first: the other worker usually
// passes a turn on within microseconds, and a sleep's wake-up takes longer.
bool turns_wait(turns& t, const std::atomic<std::size_t>& counter, std::size_t value,
                std::size_t turn);

// Moves `counter` to `value` and wakes the other worker.
void turns_pass(turns& t, std::atomic<std::size_t>& counter, std::size_t value);

// Turns before `written` are all written, and the write turn is `next`'s.
void turns_pass_write(turns& t, std::size_t written, std::size_t next);

// The run has no turns from `turn` on.
void turns_end(turns& t, std::size_t turn);

// A write failed: every wait ends, and a reader awaiting its input is woken.
void turns_stop(turns& t);
