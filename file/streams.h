// The two files of a conversion, as the opening policy hands them over.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>

#include "file/result.h"

inline constexpr b64_result OK{b64_failure::none, 0};

// A failure with the errno of the call that just failed.
inline b64_result failed(b64_failure what) { return {what, errno}; }

struct streams {
  int in;
  int out;
  bool own_in;  // opened here, so closed here; the caller's 0 and 1 are not
  bool own_out;
  bool empty_once_started;  // an existing regular file opened here
  // What the write mode is chosen from (output.h), found out once here:
  bool in_may_wait;         // no file nor block device: a read may wait for good
  off_t out_at;             // where the output's next write goes; -1: nowhere (a pipe)
  std::size_t out_io_size;  // the output's preferred write size
};

// Opens both files by the rules of file/file.h; on failure nothing stays open.
b64_result open_streams(const char* in_path, const char* out_path, streams& s);

// `fd` itself, or where it is 0, 1 or 2 a close-on-exec duplicate above
// them in its place (fd closed); -1 with errno set where there is none.
// For every descriptor the file functions make.
int above_2(int fd);

// Closes the output, then the input; the first failure, so_far's or the
// close's, is the result.
b64_result close_streams(const streams& s, b64_result so_far);
