// The program's main function.
#include "cli/tool_main.h"

int main(int argc, char** argv, char** envp) { return tool_main(argc, argv, envp); }
