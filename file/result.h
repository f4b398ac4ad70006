// What a file conversion did, as a value: the first thing that failed and
// its errno. The file functions return it, and the front end alone turns it
// into a message.
#pragma once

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
