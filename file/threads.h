// The threads the file functions start beside the converting one: how many
// processors they may run on, and how one is started so that the process
// meets signals as it does with one thread.
#pragma once

#include <pthread.h>

#include <cstddef>

// The processors this process may run on (its affinity); a set larger than
// the call can hold counts as many.
std::size_t processors_usable();

// How many of the machine's processors no other task is running on or
// waiting for now (the kernel's count of runnable tasks, this one among
// them, in /proc/loadavg); all of them where that cannot be read. A moment's
// look: it tells a busy machine from an idle one, not what comes next.
std::size_t processors_idle();

// Starts `run(arg)` on a thread with a stack of `stack` bytes that takes no
// signal the calling thread can take instead, so that a signal sent to the
// process finds the thread it always found. A write's own signals (SIGPIPE
// for a reader that left, SIGXFSZ past the file size limit) go to the
// thread that wrote and still end the process; the faults a thread causes
// cannot be blocked. False if no thread was started.
bool start_quiet_thread(pthread_t& thread, void* (*run)(void*), void* arg, std::size_t stack);
