// The file functions: stream a whole input through the block converters in
// fixed blocks read with read() into the tool's own buffer, and report the
// first thing that failed. The opening policy is in open.cpp, the ordered
// output in output.cpp; here, the one loop: each turn reads a block,
// converts it into the output's ring and writes what ends on a boundary.
#include "file/file.h"

#include <unistd.h>

#include <cerrno>

#include "file/blocks.h"
#include "file/output.h"
#include "file/streams.h"

namespace {

alignas(64) std::uint8_t in_block[B64_FILE_BLOCK];

// Reads until the buffer is full or the input ends, so that only the last
// block of a pipe can be short; `got` is what was read either way. False,
// with errno set, if a read failed.
bool read_full(int fd, std::uint8_t* buf, std::size_t size, std::size_t& got) {
  got = 0;
  while (got < size) {
    const ssize_t n = read(fd, buf + got, size - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Converts one block; the last one also ends the text. Returns the
// output's length.
std::size_t convert_block(bool decoding, b64_decoder& d, std::span<const std::uint8_t> in,
                          bool last, std::uint8_t* out) {
  if (!decoding) return b64_encode_block(in, out);
  std::size_t len = b64_decode_block(d, in, out);
  if (last) len += b64_decode_finish(d, out + len);
  return len;
}

// The one loop of both directions. The last turn is the first whose read
// comes short of a full block (maybe empty), or fails. An existing output
// is emptied only after the first block was read, so an input that fails
// at once leaves it as it was. What was read before a failure to read is
// converted, as far as it is a true prefix of the whole input's output, and
// written out; a failed write ends the run. A file that another process
// changes meanwhile is converted as read() returned it.
b64_result convert_file(const char* in_path, const char* out_path, bool decoding) {
  streams s;
  b64_result r = open_streams(in_path, out_path, s);
  if (r.failure != b64_failure::none) return r;
  output o;
  output_open(o, s, decoding);
  b64_decoder d{};
  std::size_t carried = 0;  // the start of a line that the block before left (decoding)
  for (std::size_t turn = 0;; ++turn) {
    const std::size_t want = B64_FILE_BLOCK - carried;
    std::size_t n;
    const bool read = read_full(s.in, in_block + carried, want, n);
    std::size_t got = carried + n;
    if (!read) {
      r = failed(b64_failure::read_input);
      // An input that fails within its first block leaves the output as it was.
      if (turn == 0) break;
      // Whole groups only when encoding: one or two bytes more would be
      // padded as though the input ended there. (A decoder holds an
      // unfinished group back itself.)
      if (!decoding) got = whole_groups(got);
    }
    const bool last = !read || n < want;
    b64_result w = OK;
    carried = convert_lines_and_carry(
        in_block, got, last || !decoding, [&](std::span<const std::uint8_t> now) {
          const std::size_t len =
              convert_block(decoding, d, now, last && read, output_room(o, turn));
          w = output_write(o, turn, len, last);
        });
    if (w.failure != b64_failure::none) {
      // A write of the blocks before a failed read comes first in the output.
      r = w;
      break;
    }
    if (last) break;
  }
  return close_streams(s, r);
}

}  // namespace

b64_result encode_file(const char* in_path, const char* out_path) {
  return convert_file(in_path, out_path, false);
}

b64_result decode_file(const char* in_path, const char* out_path) {
  return convert_file(in_path, out_path, true);
}
