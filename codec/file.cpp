// The file functions: stream a whole input through the block converters in
// fixed blocks, and report the first thing that failed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "codec/base64.h"

namespace {

// Whole lines, so that every block but the last encodes to whole lines too.
constexpr std::size_t IN_BLOCK = BYTES_PER_LINE * 2048;  // 108 KiB
constexpr std::size_t OUT_BLOCK = std::max(b64_encoded_size(IN_BLOCK), b64_decoded_room(IN_BLOCK));

// Fixed buffers: memory stays the same whatever the file size.
alignas(64) std::uint8_t in_block[IN_BLOCK];
alignas(64) std::uint8_t out_block[OUT_BLOCK];

constexpr b64_result OK{b64_failure::none, 0};

b64_result failed(b64_failure what) { return {what, errno}; }

struct streams {
  int in;
  int out;
};

// The input is opened first, so that a missing input leaves any existing
// output alone; a directory is refused before the output is made.
b64_result open_streams(const char* in_path, const char* out_path, streams& s) {
  s.in = open(in_path, O_RDONLY | O_CLOEXEC);
  if (s.in < 0) return failed(b64_failure::open_input);
  struct stat in_st;
  if (fstat(s.in, &in_st) != 0) {
    const b64_result r = failed(b64_failure::open_input);
    close(s.in);
    return r;
  }
  if (S_ISDIR(in_st.st_mode)) {
    close(s.in);
    return {b64_failure::open_input, EISDIR};
  }
  // Opening the output truncates it: refuse when it is the input itself, by
  // any name. Devices (a terminal given twice) are not files to lose.
  struct stat out_st;
  if (S_ISREG(in_st.st_mode) && stat(out_path, &out_st) == 0 &&
      out_st.st_dev == in_st.st_dev && out_st.st_ino == in_st.st_ino) {
    close(s.in);
    return {b64_failure::same_file, 0};
  }
  s.out = open(out_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (s.out < 0) {
    const b64_result r = failed(b64_failure::open_output);
    close(s.in);
    return r;
  }
  return OK;
}

// The output is closed, and its close checked, before the input.
b64_result close_streams(const streams& s, b64_result so_far) {
  if (close(s.out) != 0 && so_far.failure == b64_failure::none) so_far = failed(b64_failure::close_output);
  close(s.in);
  return so_far;
}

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

bool write_all(int fd, const std::uint8_t* buf, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, buf, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    buf += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

b64_result encode_file(const char* in_path, const char* out_path) {
  streams s;
  b64_result r = open_streams(in_path, out_path, s);
  if (r.failure != b64_failure::none) return r;
  for (;;) {
    const ssize_t n = read_full(s.in, in_block, IN_BLOCK);
    if (n < 0) {
      r = failed(b64_failure::read_input);
      break;
    }
    const std::size_t len = b64_encode_block({in_block, static_cast<std::size_t>(n)}, out_block);
    if (!write_all(s.out, out_block, len)) {
      r = failed(b64_failure::write_output);
      break;
    }
    if (static_cast<std::size_t>(n) < IN_BLOCK) break;
  }
  return close_streams(s, r);
}

b64_result decode_file(const char* in_path, const char* out_path) {
  streams s;
  b64_result r = open_streams(in_path, out_path, s);
  if (r.failure != b64_failure::none) return r;
  b64_decoder decoder{};
  for (;;) {
    const ssize_t n = read_full(s.in, in_block, IN_BLOCK);
    if (n < 0) {
      r = failed(b64_failure::read_input);
      break;
    }
    std::size_t len = b64_decode_block(decoder, {in_block, static_cast<std::size_t>(n)}, out_block);
    const bool last = static_cast<std::size_t>(n) < IN_BLOCK;
    if (last) len += b64_decode_finish(decoder, out_block + len);
    if (!write_all(s.out, out_block, len)) {
      r = failed(b64_failure::write_output);
      break;
    }
    if (last) break;
  }
  return close_streams(s, r);
}
