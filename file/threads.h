// The thread the file functions start beside the converting one: how many
// processors it may run on, and how one is started so that the process
// meets signals as it does with one thread.
#pragma once

#include <pthread.h>

#include <cstddef>

// The processors this process may run on (its affinity); a set larger than
// the call can hold counts as many.
std::size_t processors_usable();

// Starts `run(arg)` on a thread with a stack of `stack` bytes that takes no
// signal the calling thread can take instead, so that a signal sent to the
// process finds the thread it always found. A write's own signals (SIGPIPE
// for a reader that left, SIGXFSZ past the file size limit) go to the
// thread that wrote and still end the process; the faults a thread causes
// cannot be blocked. False if no thread was started.
bool start_quiet_thread(pthread_t& thread, void* (*run)(void*), void* arg, std::size_t stack);
