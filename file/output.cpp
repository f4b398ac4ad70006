// The ordered writer (output.h): the choice of a write mode; the pieces,
// cut from the ring's slots on the output's write boundary, which the
// writing side, whichever thread it is, writes with one call; the direct
// mode; and the writer thread fed through the hand-over.
#include "file/output.h"

#include <sys/eventfd.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "file/threads.h"
#include "io/write_all.h"

namespace {

// Pieces end on multiples of this in an output that has offsets: ext4 and
// xfs keep a file's cache in folios as large as a write's offset and
// length are aligned to, and each folio costs about the same whatever its
// size. The measurements behind it are in doc/performance.md, "Whole
// files"; no byte is copied to make a piece, so a boundary costs nothing
// where it gains nothing.
constexpr std::size_t WRITE_BOUNDARY = std::size_t{128} << 10;

// An output that asks for larger writes (st_blksize) has its pieces end on
// those, up to this: a tmpfs of 2 MiB pages asks for 2 MiB, and a write that
// fills a whole page saves the kernel zeroing it first.
constexpr std::size_t MAX_WRITE_BOUNDARY = std::size_t{2} << 20;

// The ring's room: RING_SLOTS of the larger, encoded blocks' output, or a
// piece of the largest boundary and two blocks.
constexpr std::size_t RING_SIZE = MAX_WRITE_BOUNDARY + 2 * OUT_BLOCK;
static_assert(RING_SLOTS * OUT_BLOCK <= RING_SIZE);
static_assert(RING_SIZE / b64_decoded_room(B64_FILE_BLOCK) <= MAX_SLOTS);

// Fixed, like the input's block: memory stays the same whatever the size,
// and only the slots a run uses are ever touched.
alignas(4096) std::uint8_t ring[RING_SIZE];

// The writer thread's stack: it calls writev() and the pthread waits only.
constexpr std::size_t WRITER_STACK = std::size_t{256} << 10;

writer_thread test_choice = writer_thread::as_decided;

std::uint8_t* slot(const output& o, std::size_t block) {
  return ring + (block % o.slots) * o.stride;
}

// ---- The choice ---------------------------------------------------------------

// Where pieces end: nowhere in an output without offsets (a pipe, a
// socket, a terminal), else on the output's own preferred write size where
// that is a larger power of two, up to MAX_WRITE_BOUNDARY, else on
// WRITE_BOUNDARY.
std::size_t write_boundary(const streams& s) {
  if (s.out_at < 0) return 0;
  const std::size_t asked = s.out_io_size;
  const bool power_of_2 = (asked & (asked - 1)) == 0;
  if (asked > WRITE_BOUNDARY && asked <= MAX_WRITE_BOUNDARY && power_of_2) return asked;
  return WRITE_BOUNDARY;
}

// A writer thread where a second processor may take the writes (one the
// process may not run on is no help, and a thread there only costs its
// start), except into the 2 MiB pages of a tmpfs, where the writes are cheap
// beside reading and converting and each piece would only move from one
// core's cache to the other's (doc/performance.md, "Whole files"). Else the
// converting thread writes.
write_mode choose(const output& o) {
  if (test_choice != writer_thread::as_decided)
    return test_choice == writer_thread::always ? write_mode::writer : write_mode::direct;
  if (o.boundary > WRITE_BOUNDARY || processors_usable() < 2) return write_mode::direct;
  return write_mode::writer;
}

// ---- Pieces ----------------------------------------------------------------

// Writes the blocks from `first` (the first not written whole, of which
// o.partial bytes are written) up to `upto`: all of their bytes where
// `all`, else those up to the last boundary in them. Of a ring whose every
// slot is taken, at least the first block is written, boundary or not
// (blocks that decoded to next to nothing may reach none), so that a slot
// is free for the next block. `first` moves past the blocks written whole.
// False, with errno set, if the write failed.
bool write_piece(output& o, std::size_t& first, std::size_t upto, bool all) {
  iovec parts[MAX_SLOTS];
  int count = 0;
  std::size_t total = 0;
  std::size_t first_left = 0;  // of the first block, not written yet
  for (std::size_t b = first; b < upto; ++b, ++count) {
    const std::size_t from = b == first ? o.partial : 0;
    parts[count] = {slot(o, b) + from, o.lengths[b % o.slots] - from};
    total += parts[count].iov_len;
    if (b == first) first_left = parts[count].iov_len;
  }
  std::size_t len = total;
  if (!all && o.boundary != 0) {
    const auto past = static_cast<std::size_t>((o.at + static_cast<off_t>(total)) %
                                               static_cast<off_t>(o.boundary));
    len = past < total ? total - past : 0;
    if (upto - first == o.slots) len = std::max(len, first_left);
  }
  // The piece is the parts' first len bytes.
  std::size_t left = len;
  int used = 0;
  for (; used < count && left > parts[used].iov_len; ++used) left -= parts[used].iov_len;
  if (used < count) parts[used++].iov_len = left;
  if (len > 0 && !write_all(o.fd, parts, used)) return false;
  o.at += static_cast<off_t>(len);
  std::size_t done = o.partial + len;
  for (; first < upto && done >= o.lengths[first % o.slots]; ++first)
    done -= o.lengths[first % o.slots];
  o.partial = done;
  return true;
}

// ---- The writer thread ------------------------------------------------------

// Writes the pieces of the blocks handed over, in order, until there are no
// more or a write fails; the failure's errno is left for the converting
// thread. The writer, once it waits, is woken when half the ring is handed
// (one wake-up for several blocks, while the converting thread still has
// those to go on with, so that the wake-up's own delay is hidden); the
// converting thread waits only for a full ring, and is woken by a write,
// which frees the slots of every block up to the last boundary at once.
void* write_pieces(void* arg) {
  output& o = *static_cast<output*>(arg);
  handover& h = o.shared;
  std::size_t first = 0;
  pthread_mutex_lock(&h.lock);
  for (;;) {
    while (h.written == h.handed && !h.no_more) pthread_cond_wait(&h.work, &h.lock);
    if (h.written == h.handed) break;
    const std::size_t upto = h.handed;
    const bool all = h.no_more;
    pthread_mutex_unlock(&h.lock);
    const bool ok = write_piece(o, first, upto, all);
    const int error = errno;
    pthread_mutex_lock(&h.lock);
    if (!ok) {
      h.write_error = error;
      pthread_cond_signal(&h.room);
      // The converting thread may be waiting on its input instead.
      if (h.wake_fd >= 0) (void)eventfd_write(h.wake_fd, 1);
      break;
    }
    // The converting thread waits for a slot only while none is free.
    if (h.written < first) pthread_cond_signal(&h.room);
    h.written = first;
    // Nothing up to a boundary yet: wait for another block.
    if (h.written != h.handed && h.handed == upto && !h.no_more)
      pthread_cond_wait(&h.work, &h.lock);
  }
  pthread_mutex_unlock(&h.lock);
  return nullptr;
}

// The descriptor the writer thread makes readable when its write fails, for
// a converting thread that waits on its input; kept off descriptors 0 to 2,
// which a caller may have closed and which the messages are written to.
int wake_fd_above_2() { return above_2(eventfd(0, EFD_CLOEXEC)); }

// Undoes what start_writer made of the hand-over: the one teardown, for a
// thread that could not be started and for one that has ended.
void end_handover(handover& h) {
  if (h.wake_fd >= 0) close(h.wake_fd);
  pthread_cond_destroy(&h.work);
  pthread_cond_destroy(&h.room);
  pthread_mutex_destroy(&h.lock);
}

// Starts the writer thread, before any block is handed. False where it
// cannot be started, with nothing left of the attempt.
bool start_writer(output& o) {
  handover& h = o.shared;
  h = {};
  h.wake_fd = -1;
  if (pthread_mutex_init(&h.lock, nullptr) != 0) return false;
  if (pthread_cond_init(&h.room, nullptr) != 0 || pthread_cond_init(&h.work, nullptr) != 0) {
    pthread_mutex_destroy(&h.lock);
    return false;
  }
  // Without a way to wake a reader that waits, a failed write could go
  // unseen for as long as the input pauses.
  const bool wakeable = !o.input_may_wait || (h.wake_fd = wake_fd_above_2()) >= 0;
  if (wakeable && start_quiet_thread(o.writer, write_pieces, &o, WRITER_STACK)) return true;
  end_handover(h);
  return false;
}

// Hands the current slot's block to the writer thread; unless it is the
// last, waits for the next slot to be free. An input that may keep the
// converting thread waiting (a pipe, a terminal) has the writer woken for
// every block. Fails with the write's errno.
b64_result hand_over(output& o, bool last) {
  handover& h = o.shared;
  pthread_mutex_lock(&h.lock);
  ++h.handed;
  if (last || o.input_may_wait || h.handed - h.written >= o.slots / 2) pthread_cond_signal(&h.work);
  if (!last && h.handed - h.written == o.slots)
    while (h.handed - h.written == o.slots && h.write_error == 0)
      pthread_cond_wait(&h.room, &h.lock);
  const int error = h.write_error;
  pthread_mutex_unlock(&h.lock);
  if (error != 0) return {b64_failure::write_output, error};
  return OK;
}

// ---- Direct: the converting thread writes ---------------------------------------

// The blocks before `upto` written as far as their pieces go, or all of
// them.
b64_result write_direct(output& o, bool all) {
  handover& h = o.shared;
  if (!write_piece(o, h.written, h.handed, all)) return failed(b64_failure::write_output);
  return OK;
}

}  // namespace

void output_open(output& o, const streams& s, bool decoding) {
  o = {};
  o.fd = s.out;
  o.empty_first = s.empty_once_started;
  o.input_may_wait = s.in_may_wait;
  o.boundary = write_boundary(s);
  o.at = s.out_at;
  o.stride = decoding ? b64_decoded_room(B64_FILE_BLOCK) : b64_encoded_size(B64_FILE_BLOCK);
  o.mode = choose(o);
  // The blocks of a piece and the one after them where the converting
  // thread writes, no more, so that the ring stays in its core's cache with
  // the input's block; the whole ring with a writer thread (see
  // doc/performance.md, "Whole files").
  const std::size_t needed = (o.boundary + o.stride - 1) / o.stride + 2;
  o.slots =
      o.mode == write_mode::writer ? RING_SIZE / o.stride : std::min(RING_SIZE / o.stride, needed);
}

std::uint8_t* output_room(const output& o) { return slot(o, o.shared.handed); }

b64_result output_add(output& o, std::size_t len, bool more) {
  if (o.empty_first) {
    o.empty_first = false;
    if (ftruncate(o.fd, 0) != 0) return failed(b64_failure::empty_output);
  }
  if (o.mode == write_mode::writer && !o.threaded && more) {
    o.threaded = start_writer(o);
    // Without the thread the converting thread writes, as with one processor.
    if (!o.threaded) o.mode = write_mode::direct;
  }
  o.lengths[o.shared.handed % o.slots] = len;
  if (o.threaded) return hand_over(o, !more);
  ++o.shared.handed;
  return write_direct(o, false);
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
  handover& h = o.shared;
  if (!o.threaded) {
    if (r.failure != b64_failure::write_output) {
      const b64_result w = write_direct(o, true);
      if (w.failure != b64_failure::none) r = w;
    }
    return r;
  }
  pthread_mutex_lock(&h.lock);
  h.no_more = true;
  pthread_cond_signal(&h.work);
  pthread_mutex_unlock(&h.lock);
  pthread_join(o.writer, nullptr);
  // The blocks before a read failure are written first: a write of one of
  // them that failed comes first in the output's order.
  if (h.write_error != 0) r = {b64_failure::write_output, h.write_error};
  end_handover(h);
  o.threaded = false;
  return r;
}

int output_wake_fd(const output& o) { return o.threaded ? o.shared.wake_fd : -1; }

void output_writer_thread(writer_thread choice) { test_choice = choice; }
