// The program's main function: the shim runs first, then the tool.
#include "startup/backcompat.h"

int main(int argc, char** argv, char** envp) { return backcompat_main(argc, argv, envp); }
