// backcompat_main: the trampoline repair, the platform switches, then the
// tool. Its one message, the refusal of a name too long, is printed and
// flushed on standard output before the process ends, the tool never run.
#include <cstdio>
#include <cstdlib>

#include "cli/tool_main.h"
#include "startup/backcompat.h"

int backcompat_main(int argc, char** argv, char** envp) {
  if (repair_trampoline_launch(argc, argv) == repair_result::name_too_long) {
    std::puts("This is impossible, preventing overflow");
    std::fflush(stdout);
    std::exit(1);
  }
  apply_platform_switches();
  return tool_main(argc, argv, envp);
}
