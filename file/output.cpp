// The ordered writer (output.h): the choice of a write mode, then the two
// modes the file loop feeds, each in a section of its own: the converting
// thread writing directly (pieces ending on the output's write boundary, or
// each block's output), and the writer thread fed through a ring of fixed
// slots. The third, ranges, is ranges.cpp.
#include "file/output.h"

#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file/ranges.h"
#include "file/threads.h"
#include "io/write_all.h"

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

#ifndef B64_RANGES
#define B64_RANGES 1
#endif
constexpr bool RANGES_ON_PAGES = B64_RANGES != 0;

std::uint8_t* slot(std::size_t i) { return ring + i * OUT_BLOCK; }

// ---- The choice ---------------------------------------------------------------

// Where pieces end for the converting thread writing alone: on the
// output's preferred I/O size where that exceeds a block's output and the
// output has offsets to count pages by (a pipe has none); 0: nowhere.
std::size_t write_boundary(const streams& s) {
  if (s.out_io_size <= OUT_BLOCK || s.out_io_size > MAX_WRITE_BOUNDARY || s.out_at < 0) return 0;
  return s.out_io_size;
}

// Ranges for a big regular input where a second processor may take part
// and the output's writes are cheap beside reading and converting: an
// output of 2 MiB pages, whose writes end on them (unless a build turns
// them off, B64_RANGES). They take only processors that are idle when the
// run starts: each range waits for the one before it to be written, so a
// thread that the machine's other work keeps from running holds up all the
// others, and on a loaded machine ranges measured slower than one thread
// writing whole pages. Elsewhere the writes alone bound a run (on /dev/shm
// they take 0.8-0.9 of a copy's time), a writer thread keeps them going
// without a gap, and ranges, which hand the writing from thread to thread,
// measured no faster: up to a tenth slower on /dev/shm, and slower into a
// pipe whose reader shares the processors.
// Else pieces on the output's pages where it has them (a writer thread
// measured slower there); else a writer thread where a second processor may
// take the writes (one the process may not run on is no help, and a thread
// there only costs its start); else the converting thread writes.
write_mode choose(const streams& s, output& o) {
  if (test_choice == writer_thread::never) return write_mode::direct;
  if (test_choice == writer_thread::always)
    return o.boundary != 0 ? write_mode::direct : write_mode::writer;
  const std::size_t processors = processors_usable();
  const bool pages = RANGES_ON_PAGES && o.boundary != 0;
  o.range_threads =
      range_threads(s, pages ? std::min(processors, processors_idle()) : processors, pages);
  if (o.range_threads != 0) return write_mode::ranges;
  if (o.boundary != 0 || processors < 2) return write_mode::direct;
  return write_mode::writer;
}

// ---- Direct: the converting thread writes ---------------------------------------

// Writes what the slot holds, or where pieces end on a boundary, the piece
// up to it once the slot holds that much; what lies past it moves to the
// slot's start. A block's output that crosses the boundary is converted
// whole into the slot, whose room (BOUNDARY_SLOT) holds a piece and a block.
b64_result write_held(output& o, bool all) {
  std::size_t len = o.held;
  if (o.boundary != 0 && !all) {
    len = o.boundary - static_cast<std::size_t>(o.at % static_cast<off_t>(o.boundary));
    if (o.held < len) return OK;
  }
  if (!write_all(o.fd, slot(0), len)) return failed(b64_failure::write_output);
  o.at += static_cast<off_t>(len);
  std::memmove(slot(0), slot(0) + len, o.held - len);
  o.held -= len;
  return OK;
}

// ---- The writer thread ------------------------------------------------------

// Each thread, once it waits for the other, is woken when half the ring is
// ready for it again (the converting thread when as many slots are free,
// the writer when as many pieces are handed): one wake-up for several
// blocks, while the other thread still has those to go on with, so that
// the wake-up's own delay is hidden. An input that may keep the converting
// thread waiting (a pipe, a terminal) has every piece written at once.
constexpr std::size_t HALF_RING = MAX_SLOTS / 2;

// Writes the pieces handed over, in order, until there are no more or a
// write fails; the failure's errno is left for the converting thread.
void* write_pieces(void* arg) {
  output& o = *static_cast<output*>(arg);
  handover& h = o.shared;
  pthread_mutex_lock(&h.lock);
  for (;;) {
    while (h.written == h.handed && !h.no_more) pthread_cond_wait(&h.work, &h.lock);
    if (h.written == h.handed) break;
    const std::size_t i = h.written % MAX_SLOTS;
    const std::size_t len = h.lengths[i];
    pthread_mutex_unlock(&h.lock);
    const bool ok = write_all(o.fd, slot(i), len);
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
    if (MAX_SLOTS - (h.handed - h.written) == HALF_RING) pthread_cond_signal(&h.room);
  }
  pthread_mutex_unlock(&h.lock);
  return nullptr;
}

// The descriptor the writer thread makes readable when its write fails, for
// a converting thread that waits on its input; kept off descriptors 0 to 2,
// which a caller may have closed and which the messages are written to.
int wake_fd_above_2() { return above_2(eventfd(0, EFD_CLOEXEC)); }

// Starts the writer thread with the ring's slots; where it cannot be
// started the converting thread goes on writing, as with one processor.
void start_writer(output& o) {
  handover& h = o.shared;
  h = {};
  h.wake_fd = -1;
  o.mode = write_mode::direct;  // unless the thread starts
  if (pthread_mutex_init(&h.lock, nullptr) != 0) return;
  if (pthread_cond_init(&h.room, nullptr) != 0 || pthread_cond_init(&h.work, nullptr) != 0) {
    pthread_mutex_destroy(&h.lock);
    return;
  }
  // Without a way to wake a reader that waits, a failed write could go
  // unseen for as long as the input pauses: the converting thread writes.
  if (!o.input_may_wait || (h.wake_fd = wake_fd_above_2()) >= 0) {
    if (start_quiet_thread(o.writer, write_pieces, &o, WRITER_STACK)) {
      o.mode = write_mode::writer;
      o.threaded = true;
      return;
    }
    if (h.wake_fd >= 0) close(h.wake_fd);
  }
  pthread_cond_destroy(&h.work);
  pthread_cond_destroy(&h.room);
  pthread_mutex_destroy(&h.lock);
}

// Hands the first `len` bytes of the current slot to the writer thread.
// Unless this is the last piece, the next slot is then taken (waiting for
// the writer to free it) and what the current slot holds past `len` moves
// there. Fails with the write's errno.
b64_result hand_over(output& o, std::size_t len, bool last) {
  handover& h = o.shared;
  pthread_mutex_lock(&h.lock);
  h.lengths[o.current] = len;
  ++h.handed;
  if (last || o.input_may_wait || h.handed - h.written == HALF_RING) pthread_cond_signal(&h.work);
  if (!last && h.handed - h.written == MAX_SLOTS)
    while (MAX_SLOTS - (h.handed - h.written) < HALF_RING && h.write_error == 0)
      pthread_cond_wait(&h.room, &h.lock);
  const int error = h.write_error;
  pthread_mutex_unlock(&h.lock);
  if (error != 0) return {b64_failure::write_output, error};
  if (last) return OK;
  const std::size_t next = (o.current + 1) % MAX_SLOTS;
  // The writer reads only the piece itself, never what lies past it.
  std::memmove(slot(next), slot(o.current) + len, o.held - len);
  o.held -= len;
  o.current = next;
  return OK;
}

}  // namespace

void output_open(output& o, const streams& s) {
  o = {};
  o.fd = s.out;
  o.empty_first = s.empty_once_started;
  o.boundary = write_boundary(s);
  o.at = s.out_at;
  o.input_may_wait = s.in_may_wait;
  o.mode = choose(s, o);
}

std::uint8_t* output_room(const output& o) { return slot(o.current) + o.held; }

b64_result output_add(output& o, std::size_t len, bool more) {
  if (o.empty_first) {
    o.empty_first = false;
    if (ftruncate(o.fd, 0) != 0) return failed(b64_failure::empty_output);
  }
  o.held += len;
  if (o.mode == write_mode::writer && !o.threaded && more) start_writer(o);
  if (o.threaded) return hand_over(o, o.held, false);
  return write_held(o, false);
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
    const b64_result w = o.threaded ? hand_over(o, o.held, true) : write_held(o, true);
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
  return r;
}

int output_wake_fd(const output& o) { return o.threaded ? o.shared.wake_fd : -1; }

void output_writer_thread(writer_thread choice) { test_choice = choice; }
