// The one loop through which the tool writes: data, notice, usage and
// messages alike.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes all of buf, going on after EINTR and short writes. A write that
// takes nothing of a non-empty buffer would be asked again for ever: it
// fails, with EIO since it set no errno. False with errno set on failure.
bool write_all(int fd, const std::uint8_t* buf, std::size_t size);
