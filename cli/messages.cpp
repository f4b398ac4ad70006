#include <cstdio>
#include <cstring>

#include "cli/messages.h"

void print_usage(const char* program) {
  std::printf("You forgot something, dear user.\nHave you tried %s [-e/-d] infile outfile?", program);
}

void print_failure(b64_result result, const char* in_path, const char* out_path) {
  const char* what = "";
  const char* path = out_path;
  switch (result.failure) {
    case b64_failure::none:
      return;
    case b64_failure::same_file:
      std::fprintf(stderr, "b64: %s: output is the input file, refusing to overwrite it\n", out_path);
      return;
    case b64_failure::open_input:
      what = "cannot open";
      path = in_path;
      break;
    case b64_failure::read_input:
      what = "cannot read";
      path = in_path;
      break;
    case b64_failure::open_output:
      what = "cannot create";
      break;
    case b64_failure::write_output:
      what = "cannot write";
      break;
    case b64_failure::close_output:
      what = "cannot close";
      break;
  }
  std::fprintf(stderr, "b64: %s %s: %s\n", what, path, std::strerror(result.error));
}
