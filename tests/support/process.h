// Runs a program as a child process with a chosen argument vector and
// environment, and collects what it printed and how it ended.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct child_run {
  std::vector<std::string> argv;        // argv[0] included; may be empty
  std::string path = B64_BINARY;        // what is executed
  std::string input;                    // fed to standard input
  std::vector<std::string> set_env;     // "NAME=value" added or replaced
  std::vector<std::string> unset_env;   // names removed
};

struct child_result {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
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
};
running_child start_child(const child_run& run);
child_result finish_child(running_child& child, const std::string& input = "");

// The tool with the usual argv[0] ("b64") and the given arguments.
child_result run_b64(const std::vector<std::string>& args, const std::string& input = "");

// Small file helpers for tests.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// A fresh empty directory under the system's temporary directory, removed
// with everything in it when the object goes.
struct temp_dir {
  std::string path;
  temp_dir();
  ~temp_dir();
  std::string operator/(const std::string& name) const { return path + "/" + name; }
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
};
