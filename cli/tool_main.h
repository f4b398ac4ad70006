// The command-line front end: checks the arguments, prints the usage message
// or the notice, runs a conversion and gives the exit status.
#pragma once

int tool_main(int argc, char** argv, char** envp);
