// Runs a program as a child process with a chosen argument vector and
// environment, and collects what it printed and how it ended.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

// How a child's standard descriptor starts, where not a descriptor of the
// test's own: a pipe to the test, or closed.
inline constexpr int CHILD_PIPE = -2;
inline constexpr int CHILD_CLOSED = -1;

struct child_run {
  std::vector<std::string> argv;       // argv[0] included; may be empty
  std::string path = B64_BINARY;       // what is executed
  std::string input;                   // fed to standard input
  std::vector<std::string> set_env;    // "NAME=value" added or replaced
  std::vector<std::string> unset_env;  // names removed
  int uid = -1;                        // if set, the child runs as this user,
  int gid = -1;                        // this group and no supplementary ones
  // Standard output is closed after this many bytes, like a reader that
  // goes away; `out` keeps what was read up to then.
  std::size_t out_limit = std::numeric_limits<std::size_t>::max();
  // Standard input, output and error: CHILD_PIPE (fed from `input`, read
  // into `out` and `err`), CHILD_CLOSED, or a descriptor of the test's that
  // the child gets as it is (offset, append mode and all).
  int std_fds[3] = {CHILD_PIPE, CHILD_PIPE, CHILD_PIPE};
  bool sockets = false;  // input and output through socket pairs instead of pipes
  std::string cwd;       // the child's working directory, if not the test's
  // A bound in seconds against a hang (not a timing check): a child still
  // running then is killed and the result says so. 0: no bound.
  int time_limit = 0;
};

struct child_result {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
  bool timed_out = false;  // killed at child_run::time_limit
};

child_result run_child(const child_run& run);

// The same in two halves, for a test that looks at the child while it runs:
// start_child starts it with standard input, output and error on pipes;
// finish_child feeds it the input, collects its output and waits for it.
struct running_child {
  pid_t pid = -1;
  int in_fd = -1;  // parent's ends of the three pipes
  int out_fd = -1;
  int err_fd = -1;
  std::size_t out_limit = std::numeric_limits<std::size_t>::max();  // from child_run
  int time_limit = 0;                                               // from child_run
};
running_child start_child(const child_run& run);
child_result finish_child(running_child& child, const std::string& input = "");

// Starts `run` with the given descriptors as its standard input, output and
// error (`run.input`, `run.out_limit`, `run.std_fds` and `run.time_limit` are
// not used; CHILD_CLOSED closes one), for tests that stream through the child
// themselves; wait_child gives its status as child_result does.
pid_t spawn_child(const child_run& run, int in, int out, int err);
int wait_child(pid_t pid);

// Whether children built for the target run under a user-mode emulator (a
// cross build; the host's own programs run as they are). The emulator sets
// the child's argv[0] to the one chosen here and lays out the argument block
// as the kernel does, but it always passes an entry 0 (an empty one for an
// empty vector, as Linux does since 5.18), and /proc shows the emulator's
// own command line, not the child's argument block.
// child_command gives the argument vector that is really executed: run.argv
// itself, or the emulator's command that starts run.path with it.
std::vector<std::string> child_command(const child_run& run);
#ifdef B64_EMULATOR
inline constexpr bool child_emulated = true;
#else
inline constexpr bool child_emulated = false;
#endif

// The tool with the usual argv[0] ("b64") and the given arguments.
child_result run_b64(const std::vector<std::string>& args, const std::string& input = "");

// A shell word that stands for `s` in bash, quoted whatever it holds.
std::string shell_quote(const std::string& s);

// A directory holding `b64`, a command that runs the tool under test (through
// the emulator where there is one), for scripts that call it by name.
std::string tool_bin_dir(const std::string& parent);
