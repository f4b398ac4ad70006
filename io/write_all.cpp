/*
 * Repeats writev until the buffers are used up, advancing the caller's array past what each call
 * took.
 */
#include "io/write_all.h"

#include <unistd.h>

#include <cerrno>

bool write_all(int fd, iovec* parts, int count) {
  for (;;) {
    while (count > 0 && parts->iov_len == 0) {
      ++parts;
      --count;
    }
    if (count == 0) return true;
    const ssize_t n = writev(fd, parts, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    auto done = static_cast<std::size_t>(n);
    // With lengths 4 and 6 and 7 bytes taken, the first part is dropped and the second keeps its
    // last 3.
    for (; count > 0 && done >= parts->iov_len; ++parts, --count) done -= parts->iov_len;
    if (count == 0) return true;
    parts->iov_base = static_cast<char*>(parts->iov_base) + done;
    parts->iov_len -= done;
  }
}

bool write_all(int fd, const std::uint8_t* buf, std::size_t size) {
  iovec part{const_cast<std::uint8_t*>(buf), size};
  return write_all(fd, &part, 1);
}
