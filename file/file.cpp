// The file functions: stream a whole input through the block converters in
// fixed blocks read with read() into the tool's own buffer, and report the
// first thing that failed. The opening policy is in open.cpp; here, how the
// output is written (where its writes end), and the loop that reads,
// converts and hands each block's output on.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "file/streams.h"
#include "file/write_all.h"

namespace {

// ---- Writing: the output in pieces that end on its write boundary ----------

constexpr std::size_t OUT_BLOCK =
    std::max(b64_encoded_size(B64_FILE_BLOCK), b64_decoded_room(B64_FILE_BLOCK));

// Output is written in pieces that end on boundaries of the output's
// preferred I/O size, up to this many bytes, where that size exceeds a
// block's output: a tmpfs of 2 MiB pages says 2 MiB, and a write that fills
// a whole page saves the kernel zeroing it first, a large part of an
// encode's time there. Elsewhere each block's output is written at once.
constexpr std::size_t MAX_WRITE_BOUNDARY = std::size_t{2} << 20;

// Fixed, like the input's block: memory stays the same whatever the size.
alignas(64) std::uint8_t out_buffer[MAX_WRITE_BOUNDARY + OUT_BLOCK];

// The output not yet written, at the start of out_buffer.
struct output {
  int fd;
  bool empty_first;      // an existing output, emptied before its first write
  std::size_t boundary;  // writes end on multiples of this; 0: each block's output at once
  off_t at;              // file offset that out_buffer[0] goes to (0 where unknown)
  std::size_t held;      // bytes in out_buffer not yet written
};

output start_output(const streams& s) {
  output o{s.out, s.empty_once_started, 0, 0, 0};
  if (s.out_io_size <= OUT_BLOCK || s.out_io_size > MAX_WRITE_BOUNDARY) return o;
  const off_t at = lseek(s.out, 0, SEEK_CUR);  // fails on a pipe: there is no page to fill
  if (at >= 0) {
    o.boundary = s.out_io_size;
    o.at = at;
  }
  return o;
}

// Where the next block's output goes: room for OUT_BLOCK bytes.
std::uint8_t* output_room(const output& o) { return out_buffer + o.held; }

bool output_flush(output& o) {
  if (!write_all(o.fd, out_buffer, o.held)) return false;
  o.at += static_cast<off_t>(o.held);
  o.held = 0;
  return true;
}

// Takes `len` more bytes put at output_room, and writes what reaches the
// next boundary.
bool output_add(output& o, std::size_t len) {
  o.held += len;
  if (o.boundary == 0) return output_flush(o);
  const std::size_t to_boundary =
      o.boundary - static_cast<std::size_t>(o.at % static_cast<off_t>(o.boundary));
  if (o.held < to_boundary) return true;
  if (!write_all(o.fd, out_buffer, to_boundary)) return false;
  std::memmove(out_buffer, out_buffer + to_boundary, o.held - to_boundary);
  o.held -= to_boundary;
  o.at += static_cast<off_t>(to_boundary);
  return true;
}

// The first time it is called, an existing output is emptied.
bool empty_existing_output(output& o) {
  if (!o.empty_first) return true;
  o.empty_first = false;
  return ftruncate(o.fd, 0) == 0;
}

// The one way a block's output is kept: an existing output emptied before
// the first (so that only a block actually read replaces it), then the
// block's bytes added.
b64_result keep_block_output(output& o, std::size_t len) {
  if (!empty_existing_output(o)) return failed(b64_failure::empty_output);
  if (!output_add(o, len)) return failed(b64_failure::write_output);
  return OK;
}

// ---- Reading and converting -------------------------------------------------

alignas(64) std::uint8_t in_block[B64_FILE_BLOCK];

// Reads until the buffer is full or the input ends, so that only the last
// block of a pipe can be short. Returns the bytes read, or -1.
ssize_t read_full(int fd, std::uint8_t* buf, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, buf + got, size - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// What a conversion carries from block to block: nothing when encoding, the
// unfinished group when decoding.
struct converter {
  bool decoding;
  b64_decoder decoder;
};

// Converts one block; the last one (the first short of B64_FILE_BLOCK, maybe
// empty) also ends the text. Returns the output's length.
std::size_t convert_block(converter& c, std::span<const std::uint8_t> in, bool last,
                          std::uint8_t* out) {
  if (!c.decoding) return b64_encode_block(in, out);
  std::size_t len = b64_decode_block(c.decoder, in, out);
  if (last) len += b64_decode_finish(c.decoder, out + len);
  return len;
}

// The one loop of both directions: blocks read in, each converted by one
// call of convert_block; the last block is the first one short of
// B64_FILE_BLOCK (maybe empty). An existing output is emptied only after the
// first block was read, so an input that fails at once leaves it as it was.
// What was converted before a failure to read is written out. A file that
// another process changes meanwhile is converted as read() returned it.
b64_result convert_file(const char* in_path, const char* out_path, converter& c) {
  streams s;
  b64_result r = open_streams(in_path, out_path, s);
  if (r.failure != b64_failure::none) return r;
  output o = start_output(s);
  while (r.failure == b64_failure::none) {
    const ssize_t n = read_full(s.in, in_block, B64_FILE_BLOCK);
    if (n < 0) {
      r = failed(b64_failure::read_input);
      break;
    }
    const std::size_t got = static_cast<std::size_t>(n);
    const bool last = got < B64_FILE_BLOCK;
    r = keep_block_output(
        o, convert_block(c, std::span<const std::uint8_t>(in_block, got), last, output_room(o)));
    if (last) break;
  }
  if (r.failure != b64_failure::write_output && !output_flush(o) && r.failure == b64_failure::none)
    r = failed(b64_failure::write_output);
  return close_streams(s, r);
}

}  // namespace

b64_result encode_file(const char* in_path, const char* out_path) {
  converter c{false, {}};
  return convert_file(in_path, out_path, c);
}

b64_result decode_file(const char* in_path, const char* out_path) {
  converter c{true, {}};
  return convert_file(in_path, out_path, c);
}
