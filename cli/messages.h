// Everything the front end prints, in one place.
#pragma once

#include <cstddef>

#include "file/file.h"

extern const char license_notice[];

// To standard output, with no line break after the question mark.
void print_usage(const char* program);

// One line on standard error for a conversion that failed.
void print_failure(b64_result result, const char* in_path, const char* out_path);

// Flushes standard output and tells whether everything printed there was
// written; if not, says so in one line on standard error. With `close`, it
// also closes standard output, for errors that only a close reports (only
// where nothing is printed afterwards: the process is about to end).
bool standard_output_written(bool close);

// A path as a message shows it: as it is when it is an ordinary name, else
// quoted the way shells read it ('a b', '', 'it'\''s', 'a'$'\n''b'), so that
// the message stays one line and names the file unambiguously. Writes at most
// `size` - 1 bytes and a NUL; returns the length the whole form needs.
std::size_t quote_path(const char* path, char* out, std::size_t size);
