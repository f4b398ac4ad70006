#include "io/write_all.h"

#include <unistd.h>

#include <cerrno>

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
