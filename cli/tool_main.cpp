// tool_main: the command line's forms in order, then one conversion, and
// the message for whatever failed.
#include "cli/tool_main.h"

#include <cstring>

#include "cli/messages.h"
#include "file/file.h"

namespace {

// Started with an empty vector, a process has no entry 0, or (on Linux) one
// empty string in its place: either way there is no name to show.
const char* program_name(int argc, char** argv) {
  return argc > 0 && argv[0] != nullptr && argv[0][0] != '\0' ? argv[0] : "b64";
}

}  // namespace

int tool_main(int argc, char** argv, char** /*envp*/) {
  // A notice that did not reach standard output (a full disk, a closed
  // descriptor, a write that takes nothing) is no success.
  if (argc == 2 && std::strcmp(argv[1], "-license") == 0) return print_notice() ? 0 : 1;
  if (argc <= 3) {
    print_usage(program_name(argc, argv));  // the status is 1 either way
    return 1;
  }
  const char* in_path = argv[2];
  const char* out_path = argv[3];
  b64_result result;
  if (std::strcmp(argv[1], "-e") == 0) {
    result = encode_file(in_path, out_path);
  } else if (std::strcmp(argv[1], "-d") == 0) {
    result = decode_file(in_path, out_path);
  } else {
    print_usage(program_name(argc, argv));
    return 1;
  }
  if (result.failure == b64_failure::none) return 0;
  print_failure(result, in_path, out_path);
  return 1;
}
