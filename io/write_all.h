// The one loop through which the tool writes: data, notice, usage and
// messages alike.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

// Writes all the bytes of the `count` buffers of `parts`, in order, as one
// stretch of the file, going on after EINTR and short writes; `parts` is
// used up on the way. A write that takes nothing of a non-empty buffer
// would be asked again for ever: it fails, with EIO since it set no errno.
// False with errno set on failure.
bool write_all(int fd, iovec* parts, int count);

// The same for one buffer.
bool write_all(int fd, const std::uint8_t* buf, std::size_t size);
