// The ordered writer (output.h): pieces of output that end on the output's
// write boundary, written by the converting thread or handed to a writer
// thread through a ring of fixed slots.
#include "file/output.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file/write_all.h"

namespace {

// Pieces end on boundaries of the output's preferred I/O size, up to this
// many bytes, where that size exceeds a block's output: a tmpfs of 2 MiB
// pages says 2 MiB, and a write that fills a whole page saves the kernel
// zeroing it first, a large part of an encode's time there.
constexpr std::size_t MAX_WRITE_BOUNDARY = std::size_t{2} << 20;

// There the converting thread writes its one slot itself, which holds a
// piece and the start of the next one: a block's output that crosses the
// boundary is converted whole, and what lies past the boundary moves to the
// slot's start. A writer thread, handed slots of 2 MiB, measured slower
// there than this (the converting thread's read and conversion alone take
// as long as the cheap writes, and each slot then moves from one core's
// cache to the other's): no writer thread is started for such an output.
constexpr std::size_t BOUNDARY_SLOT = MAX_WRITE_BOUNDARY + OUT_BLOCK;

// Fixed, like the input's block: memory stays the same whatever the size,
// and only the slots a run uses are ever touched.
constexpr std::size_t RING_SIZE = std::max(BOUNDARY_SLOT, MAX_SLOTS* OUT_BLOCK);
alignas(4096) std::uint8_t ring[RING_SIZE];

// The writer thread's stack: it calls write() and the pthread waits only.
constexpr std::size_t WRITER_STACK = std::size_t{256} << 10;

writer_thread test_choice = writer_thread::as_decided;

std::uint8_t* slot(const output& o, std::size_t i) { return ring + i * o.slot_size; }

// Where the current slot's piece ends: after the block just added, or at
// the output's next boundary.
std::size_t piece_end(const output& o) {
  if (o.boundary == 0) return o.held;
  return o.boundary - static_cast<std::size_t>(o.at % static_cast<off_t>(o.boundary));
}

// ---- The writer thread ------------------------------------------------------

// Each thread, once it waits for the other, is woken when half the ring is
// ready for it again (the converting thread when as many slots are free,
// the writer when as many pieces are handed): one wake-up for several
// blocks, while the other thread still has those to go on with, so that
// the wake-up's own delay is hidden. An input that may keep the converting
// thread waiting (a pipe, a terminal) has every piece written at once.
std::size_t half_ring(const output& o) { return o.slots / 2; }

// Writes the pieces handed over, in order, until there are no more or a
// write fails; the failure's errno is left for the converting thread.
void* write_pieces(void* arg) {
  output& o = *static_cast<output*>(arg);
  handover& h = o.shared;
  pthread_mutex_lock(&h.lock);
  for (;;) {
    while (h.written == h.handed && !h.no_more) pthread_cond_wait(&h.work, &h.lock);
    if (h.written == h.handed) break;
    const std::size_t i = h.written % o.slots;
    const std::size_t len = h.lengths[i];
    pthread_mutex_unlock(&h.lock);
    const bool ok = write_all(o.fd, slot(o, i), len);
    const int error = errno;
    pthread_mutex_lock(&h.lock);
    if (!ok) {
      h.write_error = error;
      pthread_cond_signal(&h.room);
      // The converting thread may be waiting on its input instead.
      if (h.wake_fd >= 0) (void)eventfd_write(h.wake_fd, 1);
      break;
    }
    ++h.written;
    if (o.slots - (h.handed - h.written) == half_ring(o)) pthread_cond_signal(&h.room);
  }
  pthread_mutex_unlock(&h.lock);
  return nullptr;
}

// Whether a second processor may take the writes: one the process may not
// run on is no help, and a thread there only costs its start.
bool may_use_two_processors() {
  if (test_choice != writer_thread::as_decided) return test_choice == writer_thread::always;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return true;  // more than the set holds
  return CPU_COUNT(&set) > 1;
}

// The writer thread takes no signal that the converting thread can take
// instead, so that one sent to the process finds the thread it always found.
// A write's own signals (SIGPIPE for a reader that left, SIGXFSZ past the
// file size limit) are sent to the thread that wrote and must stay able to
// end the process as they did; the faults a thread causes cannot be
// blocked.
void block_signals_but_a_writes(sigset_t& set) {
  sigfillset(&set);
  for (const int sig : {SIGPIPE, SIGXFSZ, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS})
    sigdelset(&set, sig);
}

// The descriptor the writer thread makes readable when its write fails, for
// a converting thread that waits on its input; kept off descriptors 0 to 2,
// which a caller may have closed and which the messages are written to.
int wake_fd_above_2() {
  const int fd = eventfd(0, EFD_CLOEXEC);
  if (fd < 0 || fd > 2) return fd;
  const int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return high;
}

// Starts the writer thread with the ring's slots; where it cannot be
// started the converting thread goes on writing, as with one processor.
void start_writer(output& o) {
  o.writer_decided = true;
  if (o.boundary != 0 || !may_use_two_processors()) return;
  handover& h = o.shared;
  h = {};
  if (pthread_mutex_init(&h.lock, nullptr) != 0) return;
  if (pthread_cond_init(&h.room, nullptr) != 0 || pthread_cond_init(&h.work, nullptr) != 0) {
    pthread_mutex_destroy(&h.lock);
    return;
  }
  struct stat st;
  h.write_each = fstat(o.in, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
  h.wake_fd = -1;
  if (h.write_each && (h.wake_fd = wake_fd_above_2()) < 0) {
    // Without a way to wake a reader that waits, a failed write could go
    // unseen for as long as the input pauses: the converting thread writes.
    pthread_cond_destroy(&h.work);
    pthread_cond_destroy(&h.room);
    pthread_mutex_destroy(&h.lock);
    return;
  }
  o.slots = MAX_SLOTS;
  pthread_attr_t attr;
  sigset_t blocked, old;
  block_signals_but_a_writes(blocked);
  bool started = false;
  if (pthread_attr_init(&attr) == 0) {
    pthread_attr_setstacksize(&attr, WRITER_STACK);
    // The new thread starts with the mask of the thread that creates it.
    pthread_sigmask(SIG_BLOCK, &blocked, &old);
    started = pthread_create(&o.writer, &attr, write_pieces, &o) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
  }
  if (!started) {
    o.slots = 1;
    if (h.wake_fd >= 0) close(h.wake_fd);
    pthread_cond_destroy(&h.work);
    pthread_cond_destroy(&h.room);
    pthread_mutex_destroy(&h.lock);
    return;
  }
  o.threaded = true;
}

// ---- Handing over -----------------------------------------------------------

// Hands the first `len` bytes of the current slot on: written here, or
// given to the writer thread. Unless this is the last piece, the next slot
// is then taken (waiting for the writer to free it) and what the current
// slot holds past `len` moves there. Fails with the write's errno.
b64_result hand_over(output& o, std::size_t len, bool last) {
  std::uint8_t* const piece = slot(o, o.current);
  const std::size_t next = (o.current + 1) % o.slots;
  if (!o.threaded) {
    if (!write_all(o.fd, piece, len)) return failed(b64_failure::write_output);
  } else {
    handover& h = o.shared;
    pthread_mutex_lock(&h.lock);
    h.lengths[o.current] = len;
    ++h.handed;
    if (last || h.write_each || h.handed - h.written == half_ring(o)) pthread_cond_signal(&h.work);
    if (!last && h.handed - h.written == o.slots)
      while (o.slots - (h.handed - h.written) < half_ring(o) && h.write_error == 0)
        pthread_cond_wait(&h.room, &h.lock);
    const int error = h.write_error;
    pthread_mutex_unlock(&h.lock);
    if (error != 0) return {b64_failure::write_output, error};
  }
  o.at += static_cast<off_t>(len);
  if (last) return OK;
  // The writer reads only the piece itself, never what lies past it.
  std::memmove(slot(o, next), piece + len, o.held - len);
  o.held -= len;
  o.current = next;
  return OK;
}

}  // namespace

void output_open(output& o, const streams& s) {
  o = {};
  o.in = s.in;
  o.fd = s.out;
  o.empty_first = s.empty_once_started;
  o.slot_size = OUT_BLOCK;
  o.slots = 1;
  if (s.out_io_size <= OUT_BLOCK || s.out_io_size > MAX_WRITE_BOUNDARY) return;
  const off_t at = lseek(s.out, 0, SEEK_CUR);  // fails on a pipe: there is no page to fill
  if (at < 0) return;
  o.boundary = s.out_io_size;
  o.at = at;
  o.slot_size = BOUNDARY_SLOT;
}

std::uint8_t* output_room(const output& o) { return slot(o, o.current) + o.held; }

b64_result output_add(output& o, std::size_t len, bool more) {
  if (o.empty_first) {
    o.empty_first = false;
    if (ftruncate(o.fd, 0) != 0) return failed(b64_failure::empty_output);
  }
  o.held += len;
  if (more && !o.writer_decided) start_writer(o);
  const std::size_t end = piece_end(o);
  if (o.held < end || end == 0) return OK;
  return hand_over(o, end, false);
}

bool output_writing(output& o) {
  if (!o.threaded) return true;
  pthread_mutex_lock(&o.shared.lock);
  const bool writing = o.shared.write_error == 0;
  pthread_mutex_unlock(&o.shared.lock);
  return writing;
}

b64_result output_close(output& o, b64_result so_far) {
  b64_result r = so_far;
  if (r.failure != b64_failure::write_output && o.held > 0) {
    const b64_result w = hand_over(o, o.held, true);
    if (w.failure != b64_failure::none) r = w;
    o.held = 0;
  }
  if (!o.threaded) return r;
  handover& h = o.shared;
  pthread_mutex_lock(&h.lock);
  h.no_more = true;
  pthread_cond_signal(&h.work);
  pthread_mutex_unlock(&h.lock);
  pthread_join(o.writer, nullptr);
  // The blocks before a read failure are written first: a write of one of
  // them that failed comes first in the output's order.
  if (h.write_error != 0) r = {b64_failure::write_output, h.write_error};
  if (h.wake_fd >= 0) close(h.wake_fd);
  pthread_cond_destroy(&h.work);
  pthread_cond_destroy(&h.room);
  pthread_mutex_destroy(&h.lock);
  o.threaded = false;
  o.slots = 1;
  return r;
}

int output_wake_fd(const output& o) { return o.threaded ? o.shared.wake_fd : -1; }

void output_writer_thread(writer_thread choice) { test_choice = choice; }
