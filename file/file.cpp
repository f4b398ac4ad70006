// The file functions: stream a whole input through the block converters in
// fixed blocks read with read() into the tool's own buffer, and report the
// first thing that failed. The opening policy is in open.cpp, the ordered
// writer in output.cpp; here, the loop that reads and converts each block
// and hands its output on.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "codec/kernel.h"
#include "file/blocks.h"
#include "file/output.h"
#include "file/streams.h"

namespace {

alignas(64) std::uint8_t in_block[B64_FILE_BLOCK];

// How a read of a whole buffer ended.
enum class read_end {
  full_or_eof,  // the buffer is full, or the input ended
  failed,       // a read failed (errno says why)
  stopped,      // the output failed while the input was awaited
};

// Whether a read that returned 0 met a terminal that hung up rather than an
// end of input (a Ctrl-D): a hang-up cuts the input off, which a read that
// was waiting when it came reports as EIO, while one that comes later, or
// after poll() saw it, returns 0. A pipe whose writer closed reports POLLHUP
// too, and has ended. A hung-up terminal answers terminal requests with EIO.
bool hung_up_terminal(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 0) != 1 || (p.revents & (POLLHUP | POLLERR)) == 0) return false;
  return isatty(fd) != 0 || errno == EIO;
}

// Reads until the buffer is full or the input ends, so that only the last
// block of a pipe can be short; `got` is what was read either way. Where
// the output's writes fail elsewhere (output_wake_fd), an input that may
// keep the reader waiting for good is awaited together with that news, so
// that a failed output ends the run at once rather than at the next byte.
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
    if (n == 0) {
      if (!hung_up_terminal(fd)) break;
      errno = EIO;
      return read_end::failed;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return read_end::failed;
    }
    got += static_cast<std::size_t>(n);
  }
  return read_end::full_or_eof;
}

// What a conversion carries from block to block: nothing when encoding; the
// unfinished group and the start of an unfinished line when decoding.
struct converter {
  bool decoding;
  b64_decoder decoder;
  std::size_t carried;  // bytes at the start of in_block, read but not converted
};

// How much of them to convert when no more will come because a read failed.
std::size_t convertible_before_failure(const converter& c, std::size_t got) {
  return c.decoding ? got : whole_groups(got);
}

// Converts one block; the last one also ends the text. Returns the
// output's length.
std::size_t convert_block(converter& c, std::span<const std::uint8_t> in, bool last,
                          std::uint8_t* out) {
  if (!c.decoding) return b64_encode_block(in, out);
  std::size_t len = b64_decode_block(c.decoder, in, out);
  if (last) len += b64_decode_finish(c.decoder, out + len);
  return len;
}

// The one loop of both directions: blocks read in, each converted by one
// call of convert_block and added to the output; the last block is the
// first read short of a full block (maybe empty). An existing output is
// emptied only after the first block was read, so an input that fails at
// once leaves it as it was. What was read before a failure to read is
// converted, as far as it is a true prefix of the whole input's output,
// and written out; a failed write stops the reading. A file that another
// process changes meanwhile is converted as read() returned it.
b64_result convert_file(const char* in_path, const char* out_path, converter& c) {
  streams s;
  b64_result r = open_streams(in_path, out_path, s);
  if (r.failure != b64_failure::none) return r;
  // The kernel is chosen here, before the writer thread can exist: its
  // choice is a function-local static, built without a guard.
  (void)b64_active_kernel();
  output o;
  output_open(o, s, c.decoding);
  for (bool started = false; output_writing(o); started = true) {
    const std::size_t want = B64_FILE_BLOCK - c.carried;
    std::size_t n;
    const read_end end = read_full(s.in, in_block + c.carried, want, output_wake_fd(o), n);
    const std::size_t got = c.carried + n;
    if (end == read_end::stopped) break;  // output_close reports the write
    if (end == read_end::failed) {
      // An input that fails within its first block leaves the output as it was.
      r = failed(b64_failure::read_input);
      if (started) {
        const std::size_t now = convertible_before_failure(c, got);
        const b64_result w =
            output_add(o, convert_block(c, {in_block, now}, false, output_room(o)), false);
        if (w.failure != b64_failure::none) r = w;
      }
      break;
    }
    const bool last = n < want;
    c.carried = convert_lines_and_carry(
        in_block, got, last || !c.decoding, [&](std::span<const std::uint8_t> now) {
          r = output_add(o, convert_block(c, now, last, output_room(o)), !last);
        });
    if (last || r.failure != b64_failure::none) break;
  }
  return close_streams(s, output_close(o, r));
}

}  // namespace

b64_result encode_file(const char* in_path, const char* out_path) {
  converter c{false, {}, 0};
  return convert_file(in_path, out_path, c);
}

b64_result decode_file(const char* in_path, const char* out_path) {
  converter c{true, {}, 0};
  return convert_file(in_path, out_path, c);
}
