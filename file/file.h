// The file functions: a whole input converted to a whole output, through the
// codec's block converters, with the first thing that failed as the result.
#pragma once

#include <cstddef>

#include "codec/base64.h"

// The file functions read and convert in blocks of this many bytes, text and
// data alike: whole lines, so that every block but the last encodes to whole
// lines too. A block and its output fit together in a core's own cache, so
// the conversion reads what read() has just copied from the cache, not from
// memory; smaller blocks cost more calls, larger ones spill.
inline constexpr std::size_t B64_FILE_BLOCK = BYTES_PER_LINE * 2048;  // 108 KiB

// What a file conversion did; the front end turns it into a message.
enum class b64_failure {
  none,
  open_input,  // input missing, unreadable, a directory, or a closed standard input
  read_input,
  same_file,      // output would overwrite the input
  open_output,    // an existing output not opened for writing, or a closed standard output
  create_output,  // a missing output that could not be created
  empty_output,   // an existing output, opened, could not be emptied
  write_output,   // e.g. a full disk, or a write that takes nothing
  close_output,
};

struct b64_result {
  b64_failure failure;
  int error;  // errno of the failing call; 0 for none and same_file
};

// Paths are opened as given, except the names of the caller's own standard
// input and output ("/dev/stdin", "/dev/fd/0", "/proc/self/fd/0" and the same
// for 1 and stdout): those mean descriptors 0 and 1 as they are, read and
// written at their current offsets and never truncated or reopened. "-" is a
// file named "-". An output is opened without truncation, compared with the
// opened input (a regular file or block device given twice is refused, and a
// loop device with the file behind it), and emptied only once the first block
// of input has been read. Nothing they open takes descriptor 0, 1 or 2, even
// when the caller left one closed.
b64_result encode_file(const char* in_path, const char* out_path);
b64_result decode_file(const char* in_path, const char* out_path);
