// The file functions: a whole input converted to a whole output, through the
// codec's block converters, with the first thing that failed as the result.
#pragma once

#include "file/blocks.h"  // B64_FILE_BLOCK
#include "file/result.h"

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
