// The file functions: stream a whole input through the block converters in
// fixed blocks read with read() into the tool's own buffer, and report the
// first thing that failed. Three parts: which file each path means (the
// opening policy), how the output is written (where its writes end), and
// the loop that reads, converts and hands each block's output on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "codec/base64.h"

namespace {

constexpr b64_result OK{b64_failure::none, 0};

b64_result failed(b64_failure what) { return {what, errno}; }

// ---- Opening: which file each path means -----------------------------------

// The names by which a caller hands over its own standard input (0) or
// output (1); -1 for any other path. Reopening them would start a regular
// file over at offset 0 (and truncate it), lose append mode, and fail on a
// socket, so they are used as they are.
int standard_stream(const char* path) {
  static constexpr struct {
    const char* name;
    int fd;
  } NAMES[] = {{"/dev/stdin", 0},  {"/dev/fd/0", 0}, {"/proc/self/fd/0", 0},
               {"/dev/stdout", 1}, {"/dev/fd/1", 1}, {"/proc/self/fd/1", 1}};
  for (const auto& n : NAMES)
    if (std::strcmp(path, n.name) == 0) return n.fd;
  return -1;
}

// Opens a path, keeping the result off descriptors 0 to 2: a caller may have
// closed them, and a file of ours there would be taken for the standard
// stream it replaces (and receive the messages meant for standard error).
// With a descriptor limit of 3 or less there is no room above 2, which
// F_DUPFD_CLOEXEC reports as EINVAL; the caller is told what a plain open
// would have said, EMFILE.
int open_high(const char* path, int flags, mode_t mode = 0) {
  const int fd = open(path, flags | O_CLOEXEC, mode);
  if (fd < 0 || fd > 2) return fd;
  const int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int saved = high < 0 && errno == EINVAL ? EMFILE : errno;
  close(fd);
  errno = saved;
  return high;
}

struct streams {
  int in;
  int out;
  bool own_in;  // opened here, so closed here; the caller's 0 and 1 are not
  bool own_out;
  bool empty_once_started;  // an existing regular file opened here
  std::size_t out_io_size;  // the output's preferred write size
};

// The caller's descriptor `standard` when the path names it (checked to be
// open: EBADF if it was closed at start), else the path opened here.
int use_stream(const char* path, int standard, bool& own, int flags, mode_t mode) {
  own = standard_stream(path) != standard;
  if (own) return open_high(path, flags, mode);
  return fcntl(standard, F_GETFD) < 0 ? -1 : standard;
}

// Same when emptying or overwriting one would destroy the other. Devices
// that are streams (a terminal, /dev/null) may well be given twice.
bool same_storage(const struct stat& a, const struct stat& b) {
  if (S_ISREG(a.st_mode) && S_ISREG(b.st_mode)) return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  if (S_ISBLK(a.st_mode) && S_ISBLK(b.st_mode)) return a.st_rdev == b.st_rdev;
  return false;
}

void close_input(const streams& s) {
  if (s.own_in) close(s.in);
}

// The input is opened first, so that a missing input leaves any existing
// output alone; a directory is refused before the output is made. The
// output is opened without truncation and compared, as opened, with the
// input: a name swapped between two looks cannot make it empty the input.
b64_result open_streams(const char* in_path, const char* out_path, streams& s) {
  s.in = use_stream(in_path, 0, s.own_in, O_RDONLY, 0);
  if (s.in < 0) return failed(b64_failure::open_input);
  struct stat in_st;
  if (fstat(s.in, &in_st) != 0) {
    const b64_result r = failed(b64_failure::open_input);
    close_input(s);
    return r;
  }
  if (S_ISDIR(in_st.st_mode)) {
    close_input(s);
    return {b64_failure::open_input, EISDIR};
  }
  s.out = use_stream(out_path, 1, s.own_out, O_WRONLY | O_CREAT, 0666);
  if (s.out < 0) {
    const b64_result r = failed(b64_failure::open_output);
    close_input(s);
    return r;
  }
  struct stat out_st;
  b64_result r = OK;
  if (fstat(s.out, &out_st) != 0) {
    r = failed(b64_failure::open_output);
  } else if (same_storage(in_st, out_st)) {
    r = {b64_failure::same_file, 0};
  }
  if (r.failure != b64_failure::none) {
    if (s.own_out) close(s.out);
    close_input(s);
    return r;
  }
  s.empty_once_started = s.own_out && S_ISREG(out_st.st_mode) && out_st.st_size > 0;
  s.out_io_size = static_cast<std::size_t>(out_st.st_blksize);
  return OK;
}

// The output is closed, and its close checked, before the input. The
// caller's standard output stays open; closing a duplicate of it still
// reports what a file system defers to the close.
b64_result close_streams(const streams& s, b64_result so_far) {
  const int out = s.own_out ? s.out : fcntl(s.out, F_DUPFD_CLOEXEC, 3);
  if (out >= 0 && close(out) != 0 && so_far.failure == b64_failure::none)
    so_far = failed(b64_failure::close_output);
  close_input(s);
  return so_far;
}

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

// A write that takes nothing of a non-empty buffer would be asked again for
// ever: it fails, with EIO since it set no errno.
bool write_all(int fd, const std::uint8_t* buf, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, buf, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    buf += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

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
