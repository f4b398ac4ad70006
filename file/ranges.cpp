// Ranges (ranges.h): each thread takes the next range of the input, reads
// it with pread() block by block and converts it into its own buffer, then
// waits for its turn (every range before it written), writes it and hands
// the turn on. The turn is the one place where the threads meet: one
// number, and the few facts the holder leaves for the next range.
#include "file/ranges.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "codec/kernel.h"
#include "file/blocks.h"
#include "file/threads.h"
#include "io/write_all.h"

namespace {

// A range's output, either way: encoding gives whole lines of the range's
// bytes; a decoded range takes up to a line of the next range's nominal
// bytes (its end is cut after a line feed too), and the end of the text.
constexpr std::size_t RANGE_OUT = b64_encoded_size(RANGE_BYTES);
static_assert(b64_decoded_room(RANGE_BYTES + MAX_CARRIED) + 3 <= RANGE_OUT);

// A decoded range starts after the first line feed in this many bytes from
// its nominal start; a text without one there is cut at the nominal start.
constexpr std::size_t CUT_WINDOW = MAX_CARRIED;
static_assert(CUT_WINDOW < RANGE_BYTES);

// Each thread's buffers, fixed like the plain loop's: memory stays the same
// whatever the size, and only the threads a run starts touch theirs.
struct thread_buffers {
  alignas(64) std::uint8_t in[B64_FILE_BLOCK];
  alignas(64) std::uint8_t out[RANGE_OUT];
};
thread_buffers buffers[MAX_RANGE_THREADS];

// The threads' stacks: a kernel's few locals, pread(), write() and the
// turn's waits.
constexpr std::size_t RANGE_STACK = std::size_t{256} << 10;

// Whole files have fewer ranges than this by far (a range is 432 KiB).
constexpr std::uint32_t ENDED = UINT32_MAX;

// A thread waiting for its turn looks again this many times (a few
// microseconds) before it sleeps: the range before it is often written by
// then, and a wake-up from sleep costs more than that. Longer spins
// measured slower on a loaded machine, where they take the processor from
// the thread that holds the turn.
constexpr int SPINS = 300;

std::size_t forced_threads = 0;
std::atomic<std::size_t> redecoded{0};

struct run {
  int in;
  int out;
  bool decoding;
  off_t base;                          // the input's offset at the start
  std::atomic<std::uint32_t> claimed;  // ranges taken by a thread
  std::atomic<std::uint32_t> turn;     // the range to be written next, or ENDED
  // Left by the turn's holder for the next, read only once the turn passes:
  off_t end;          // where the input bytes written so far end
  b64_decoder state;  // the decoder there
  bool empty_first;   // an existing output, not emptied yet
  b64_result result;  // the run's, once ENDED
};

struct worker {
  run* r;
  std::size_t id;
};

// One range as its thread read and converted it.
struct range {
  std::uint32_t index;
  off_t from, to;      // the input bytes it takes
  off_t end;           // where its reading ended: `to`, the input's end, or a failed read
  bool last;           // the input ended within it
  int read_error;      // errno of the read that failed at `end`; 0 for none
  std::size_t length;  // of its output
  b64_decoder state;   // decoding: the state at `end`
};

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

// The turn is a futex: a thread sleeps on its value and is woken by the
// holder that changes it.
std::uint32_t* futex_word(std::atomic<std::uint32_t>& a) {
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
  return reinterpret_cast<std::uint32_t*>(&a);
}

std::uint32_t wait_for_turn(run& r, std::uint32_t index) {
  for (int i = 0; i < SPINS; ++i) {
    const std::uint32_t t = r.turn.load(std::memory_order_acquire);
    if (t == index || t == ENDED) return t;
    cpu_relax();
  }
  for (;;) {
    const std::uint32_t t = r.turn.load(std::memory_order_acquire);
    if (t == index || t == ENDED) return t;
    syscall(SYS_futex, futex_word(r.turn), FUTEX_WAIT_PRIVATE, t, nullptr, nullptr, 0);
  }
}

void pass_turn(run& r, std::uint32_t to) {
  r.turn.store(to, std::memory_order_release);
  syscall(SYS_futex, futex_word(r.turn), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// Reads up to `size` bytes at `at`, going on after EINTR and short reads;
// `error` is the errno of a read that failed after the bytes returned.
std::size_t read_at(int fd, std::uint8_t* buf, std::size_t size, off_t at, int& error) {
  std::size_t got = 0;
  error = 0;
  while (got < size) {
    const ssize_t n = pread(fd, buf + got, size - got, at + static_cast<off_t>(got));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// Where the decoded range of nominal start `at` starts: after the first
// line feed in the window from the byte before it (so a line that ends
// just before `at` starts the range at `at`); at `at` itself where the
// window holds none or cannot be read.
off_t cut_after_line_feed(const run& r, off_t at, std::uint8_t* window) {
  if (at == r.base) return at;
  int error;
  const std::size_t n = read_at(r.in, window, CUT_WINDOW, at - 1, error);
  const void* const lf = std::memchr(window, '\n', n);
  if (lf == nullptr) return at;
  return at + (static_cast<const std::uint8_t*>(lf) - window);
}

// Encodes the range's bytes block by block into `out`. A read that fails
// leaves the whole groups read before it encoded, as the plain loop does.
void encode_range(const run& r, range& g, thread_buffers& b) {
  off_t at = g.from;
  while (at < g.to) {
    const std::size_t want =
        std::min<std::size_t>(B64_FILE_BLOCK, static_cast<std::size_t>(g.to - at));
    const std::size_t n = read_at(r.in, b.in, want, at, g.read_error);
    if (g.read_error != 0) {
      g.length += b64_encode_block({b.in, whole_groups(n)}, b.out + g.length);
      at += static_cast<off_t>(n);
      break;
    }
    g.length += b64_encode_block({b.in, n}, b.out + g.length);
    at += static_cast<off_t>(n);
    if (n < want) {
      g.last = true;
      break;
    }
  }
  g.end = at;
}

// Decodes the range's text from `g.from` on with the decoder `g.state`,
// block by block, each block but its last ending after a line feed as the
// plain loop's do. The text is not ended here: only the turn knows that
// the state is true.
void decode_range(const run& r, range& g, thread_buffers& b) {
  off_t at = g.from;
  std::size_t carried = 0;
  for (;;) {
    const std::size_t want =
        std::min<std::size_t>(B64_FILE_BLOCK - carried, static_cast<std::size_t>(g.to - at));
    const std::size_t n = read_at(r.in, b.in + carried, want, at, g.read_error);
    at += static_cast<off_t>(n);
    const std::size_t got = carried + n;
    g.last = g.read_error == 0 && n < want;
    const bool done = g.read_error != 0 || g.last || at == g.to;
    carried = convert_lines_and_carry(b.in, got, done, [&](std::span<const std::uint8_t> now) {
      g.length += b64_decode_block(g.state, now, b.out + g.length);
    });
    if (done) break;
  }
  g.end = at;
}

// Reads and converts range `index` as though every range before it had
// ended where its own nominal start puts it, on a group boundary.
range take(const run& r, std::uint32_t index, thread_buffers& b) {
  range g{};
  g.index = index;
  const off_t at = r.base + static_cast<off_t>(index) * static_cast<off_t>(RANGE_BYTES);
  const off_t next = at + static_cast<off_t>(RANGE_BYTES);
  if (!r.decoding) {
    g.from = at;
    g.to = next;
    encode_range(r, g, b);
    return g;
  }
  g.from = cut_after_line_feed(r, at, b.in);
  g.to = std::max(g.from, cut_after_line_feed(r, next, b.in));
  decode_range(r, g, b);
  return g;
}

// With the turn: a decoded range whose text before it did not end where
// it started, or inside a group, is decoded again from the true state;
// then its output is written and the turn's facts left for the next.
// True when the run ends here.
bool write_range(run& r, range& g, thread_buffers& b) {
  if (r.decoding && (r.end != g.from || r.state.count != 0)) {
    redecoded.fetch_add(1, std::memory_order_relaxed);
    range again{};
    again.index = g.index;
    again.from = r.end;
    again.to = std::max(r.end, g.to);
    again.state = r.state;
    decode_range(r, again, b);
    g = again;
  }
  if (r.decoding && g.last) g.length += b64_decode_finish(g.state, b.out + g.length);
  r.end = g.end;
  r.state = g.state;
  // A read that fails within the first block leaves the output as it was.
  if (g.read_error != 0 && g.end - r.base < static_cast<off_t>(B64_FILE_BLOCK)) {
    r.result = {b64_failure::read_input, g.read_error};
    return true;
  }
  if (r.empty_first) {
    r.empty_first = false;
    if (ftruncate(r.out, 0) != 0) {
      r.result = failed(b64_failure::empty_output);
      return true;
    }
  }
  if (!write_all(r.out, b.out, g.length)) {
    r.result = failed(b64_failure::write_output);
    return true;
  }
  if (g.read_error != 0) {
    r.result = {b64_failure::read_input, g.read_error};
    return true;
  }
  return g.last;
}

void* work(void* arg) {
  const worker& w = *static_cast<const worker*>(arg);
  run& r = *w.r;
  thread_buffers& b = buffers[w.id];
  for (;;) {
    const std::uint32_t index = r.claimed.fetch_add(1, std::memory_order_relaxed);
    if (r.turn.load(std::memory_order_acquire) == ENDED) break;
    range g = take(r, index, b);
    if (wait_for_turn(r, index) == ENDED) break;
    if (write_range(r, g, b)) {
      pass_turn(r, ENDED);
      break;
    }
    pass_turn(r, index + 1);
  }
  return nullptr;
}

}  // namespace

std::size_t range_threads(const streams& s, std::size_t processors, bool cheap_writes) {
  if (!s.in_regular) return 0;
  if (forced_threads != 0) return forced_threads;
  if (!cheap_writes) return 0;
  const auto size = static_cast<std::size_t>(s.in_left);
  if (size < 4 * RANGE_BYTES) return 0;
  const std::size_t ranges = (size + RANGE_BYTES - 1) / RANGE_BYTES;
  const std::size_t threads = std::min({processors, MAX_RANGE_THREADS, ranges});
  return threads > 1 ? threads : 0;
}

b64_result convert_ranges(const streams& s, bool decoding, std::size_t threads) {
  static run r;
  r.in = s.in;
  r.out = s.out;
  r.decoding = decoding;
  const off_t base = lseek(s.in, 0, SEEK_CUR);
  r.base = base < 0 ? 0 : base;
  r.claimed.store(0, std::memory_order_relaxed);
  r.turn.store(0, std::memory_order_relaxed);
  r.end = r.base;
  r.state = {};
  r.empty_first = s.empty_once_started;
  r.result = OK;
  // The codec chooses its kernel at its first call, without a guard (the
  // tool is built without thread-safe statics): this thread makes that
  // choice before any other converts.
  b64_active_kernel();
  static worker workers[MAX_RANGE_THREADS];
  static pthread_t started[MAX_RANGE_THREADS];
  std::size_t count = 0;
  for (std::size_t i = 1; i < threads && i < MAX_RANGE_THREADS; ++i) {
    workers[i] = {&r, i};
    if (!start_quiet_thread(started[count], work, &workers[i], RANGE_STACK)) break;
    ++count;
  }
  workers[0] = {&r, 0};
  work(&workers[0]);
  for (std::size_t i = 0; i < count; ++i) pthread_join(started[i], nullptr);
  lseek(s.in, r.end, SEEK_SET);
  return r.result;
}

void ranges_force_threads(std::size_t n) { forced_threads = n; }

std::size_t ranges_redecoded() { return redecoded.load(std::memory_order_relaxed); }
