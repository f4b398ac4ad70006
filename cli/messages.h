// Everything the front end prints, in one place.
#pragma once

#include "codec/base64.h"

extern const char license_notice[];

// To standard output, with no line break after the question mark.
void print_usage(const char* program);

// One line on standard error for a conversion that failed.
void print_failure(b64_result result, const char* in_path, const char* out_path);
