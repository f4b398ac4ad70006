// Everything the front end prints, in one place.
#pragma once

#include <cstddef>

#include "file/file.h"

extern const char license_notice[];

// Everything here is written through the one write loop (io/write_all.h),
// so that a write that takes nothing ends the run instead of hanging it.

// The usage message, to standard output, with no line break after the
// question mark. The notice and a line feed, to standard output, checked as
// far as a close reports. Each tells whether all of it was written; if not,
// it says so in one line on standard error.
bool print_usage(const char* program);
bool print_notice();

// One line on standard error for a conversion that failed.
void print_failure(b64_result result, const char* in_path, const char* out_path);

// A path as a message shows it: as it is when it is an ordinary name, else
// quoted the way shells read it ('a b', '', 'it'\''s', 'a'$'\n''b'), so that
// the message stays one line and names the file unambiguously. Writes at most
// `size` - 1 bytes and a NUL; returns the length the whole form needs.
std::size_t quote_path(const char* path, char* out, std::size_t size);
