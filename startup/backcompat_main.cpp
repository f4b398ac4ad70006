// backcompat_main: the trampoline repair, the platform switches, then the
// tool. Its one message, the refusal of a name too long, is written on
// standard output through the tool's one write loop before the process
// ends, the tool never run.
#include <cstdint>
#include <cstdlib>

#include "cli/tool_main.h"
#include "io/write_all.h"
#include "startup/backcompat.h"

int backcompat_main(int argc, char** argv, char** envp) {
  if (repair_trampoline_launch(argc, argv) == repair_result::name_too_long) {
    static constexpr char REFUSAL[] = "This is impossible, preventing overflow\n";
    write_all(1, reinterpret_cast<const std::uint8_t*>(REFUSAL), sizeof REFUSAL - 1);
    std::exit(1);
  }
  apply_platform_switches();
  return tool_main(argc, argv, envp);
}
