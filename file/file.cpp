// The file functions: stream a whole input through the block converters in
// fixed blocks read with read() into the tool's own buffers, and report the
// first thing that failed. The opening policy is in open.cpp, the ordered
// output in output.cpp and the workers' turns in turns.cpp; here, the one
// loop of a worker: each turn reads a block, converts it and writes it.
#include "file/file.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "codec/kernel.h"
#include "file/blocks.h"
#include "file/output.h"
#include "file/streams.h"
#include "file/threads.h"
#include "file/turns.h"

namespace {

// Each worker's block of input.
alignas(64) std::uint8_t in_blocks[2][B64_FILE_BLOCK];

// The second worker's stack: it reads, converts and writes, as the first.
constexpr std::size_t WORKER_STACK = std::size_t{256} << 10;

workers test_choice = workers::as_decided;

// How a read of a whole buffer ended.
enum class read_end {
  full_or_eof,  // the buffer is full, or the input ended
  failed,       // a read failed (errno says why)
  stopped,      // the output failed while the input was awaited
};

// Reads until the buffer is full or the input ends, so that only the last
// block of a pipe can be short; `got` is what was read either way. Where
// the other worker's writes may fail meanwhile (turns::wake_fd), an input
// that may keep the reader waiting for good is awaited together with that
// news, so that a failed output ends the run at once rather than at the
// next byte.
read_end read_full(int fd, std::uint8_t* buf, std::size_t size, int wake_fd, std::size_t& got) {
  got = 0;
  while (got < size) {
    if (wake_fd >= 0) {
      pollfd p[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      if (poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return read_end::failed;
      }
      if (p[1].revents != 0) return read_end::stopped;
    }
    const ssize_t n = read(fd, buf + got, size - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return read_end::failed;
    }
    got += static_cast<std::size_t>(n);
  }
  return read_end::full_or_eof;
}

// What the workers of one run share besides their turns.
struct run {
  const streams* s;
  bool decoding;
  std::size_t workers;  // 1 or 2, fixed before the second starts
  output out;
  turns t;
  // Handed on with the read turn: the start of a line that the block before
  // left unconverted (decoding), in that block's buffer.
  const std::uint8_t* carry;
  std::size_t carry_len;
  // Handed on with the write turn: the decoder as the turn before left it.
  b64_decoder state;
  b64_result read_failure;   // of the turn whose read failed, the last
  b64_result write_failure;  // of the write that failed, after which none is made
  pthread_t second;
  bool second_started;
};

// Converts one block; the last one also ends the text. Returns the
// output's length.
std::size_t convert_block(const run& r, b64_decoder& d, std::span<const std::uint8_t> in, bool last,
                          std::uint8_t* out) {
  if (!r.decoding) return b64_encode_block(in, out);
  std::size_t len = b64_decode_block(d, in, out);
  if (last) len += b64_decode_finish(d, out + len);
  return len;
}

bool same_state(const b64_decoder& a, const b64_decoder& b) {
  return a.count == b.count && std::memcmp(a.pending, b.pending, a.count) == 0;
}

void* second_worker(void* arg);

// A second worker takes the odd turns where a second processor may run it
// (one the process may not run on is no help, and a thread there only
// costs its start), but not into the 2 MiB pages of a tmpfs: there writes
// are cheap beside reading and converting, the pieces span more turns than
// two workers' slots hold, and one worker measured faster. An input that
// may keep its reader waiting needs a way to wake it when the other
// worker's write fails; without one, one worker does it all.
void start_second(run& r) {
  if (test_choice == workers::one) return;
  if (test_choice != workers::two && (processors_usable() < 2 || output_boundary_is_large(r.out)))
    return;
  if (r.s->in_may_wait && (r.t.wake_fd = above_2(eventfd(0, EFD_CLOEXEC))) < 0) return;
  // Chosen here, before two threads could each choose it at once.
  (void)b64_active_kernel();
  r.workers = 2;
  r.second_started = start_quiet_thread(r.second, second_worker, &r, WORKER_STACK);
  if (r.second_started) return;
  r.workers = 1;
  if (r.t.wake_fd >= 0) close(r.t.wake_fd);
  r.t.wake_fd = -1;
}

// The one loop of both directions, for the worker that takes turns `first`,
// first + r.workers, ... with the block buffer `in`. The last turn is the
// first whose read comes short of a full block (maybe empty), or fails. An
// existing output is emptied only after the first block was read, so an
// input that fails at once leaves it as it was. What was read before a
// failure to read is converted, as far as it is a true prefix of the whole
// input's output, and written out; a failed write stops the run. A file that
// another process changes meanwhile is converted as read() returned it.
void run_turns(run& r, std::size_t first, std::uint8_t* in) {
  turns& t = r.t;
  for (std::size_t k = first;; k += r.workers) {
    // The read turn: the line the block before left, then the input.
    if (!turns_wait(t, t.next_read, k, k)) return;
    const std::size_t carried = r.carry_len;
    if (carried > 0) std::memmove(in, r.carry, carried);
    const std::size_t want = B64_FILE_BLOCK - carried;
    std::size_t n;
    const read_end end = read_full(r.s->in, in + carried, want, t.wake_fd, n);
    if (end == read_end::stopped) return;  // the failed write is reported
    const std::size_t got = carried + n;
    const bool failed_here = end == read_end::failed;
    const bool last = failed_here || n < want;
    std::size_t now = r.decoding && !last ? whole_lines({in, got}) : got;
    if (failed_here) {
      r.read_failure = failed(b64_failure::read_input);
      // Whole groups only when encoding: one or two bytes more would be
      // padded as though the input ended there. (A decoder holds an
      // unfinished group back itself.)
      if (!r.decoding) now = whole_groups(got);
    }
    r.carry = in + now;
    r.carry_len = got - now;
    if (last) turns_end(t, k + 1);
    if (k == 0 && !last) start_second(r);
    turns_pass(t, t.next_read, k + 1);
    // An input that fails within its first block leaves the output as it was.
    if (failed_here && k == 0) return;

    // Converted into the turn's slot once its bytes of RING turns ago are out.
    const std::size_t slots = r.out.slots;
    if (!turns_wait(t, t.written, k + 1 > slots ? k + 1 - slots : 0, k)) return;
    // Decoded from the decoder the turn before leaves where that is known
    // already, else from a fresh one: a text of lines of whole groups, as
    // every producer writes them, leaves one at every line start.
    b64_decoder d = t.next_write.load(std::memory_order_acquire) == k ? r.state : b64_decoder{};
    const b64_decoder started_from = d;
    std::uint8_t* const out = output_room(r.out, k);
    std::size_t len = convert_block(r, d, {in, now}, last && !failed_here, out);

    // The write turn.
    if (!turns_wait(t, t.next_write, k, k)) return;
    if (r.decoding && !same_state(started_from, r.state)) {
      d = r.state;
      len = convert_block(r, d, {in, now}, last && !failed_here, out);
    }
    r.state = d;
    std::size_t written;
    const b64_result w = output_write(r.out, k, len, last, written);
    if (w.failure != b64_failure::none) {
      r.write_failure = w;
      turns_stop(t);
      return;
    }
    turns_pass_write(t, written, k + 1);
    if (last) return;
  }
}

void* second_worker(void* arg) {
  run& r = *static_cast<run*>(arg);
  run_turns(r, 1, in_blocks[1]);
  return nullptr;
}

b64_result convert_file(const char* in_path, const char* out_path, bool decoding) {
  streams s;
  const b64_result opened = open_streams(in_path, out_path, s);
  if (opened.failure != b64_failure::none) return opened;
  run r{};
  r.s = &s;
  r.decoding = decoding;
  r.workers = 1;
  output_open(r.out, s, decoding);
  turns_init(r.t);
  run_turns(r, 0, in_blocks[0]);
  if (r.second_started) pthread_join(r.second, nullptr);
  turns_destroy(r.t);
  // The first failure in the order of the output: the turns before a failed
  // read are written before it, and a write of one of them that failed
  // comes first.
  b64_result result = OK;
  if (r.read_failure.failure != b64_failure::none) result = r.read_failure;
  if (r.write_failure.failure != b64_failure::none) result = r.write_failure;
  return close_streams(s, result);
}

}  // namespace

b64_result encode_file(const char* in_path, const char* out_path) {
  return convert_file(in_path, out_path, false);
}

b64_result decode_file(const char* in_path, const char* out_path) {
  return convert_file(in_path, out_path, true);
}

void file_workers(workers choice) { test_choice = choice; }
