// Children started with fork and execve, fed and drained through poll so
// that neither side blocks on a full pipe.
#include "tests/harness/process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/harness/files.h"

extern char** environ;

namespace {

std::vector<std::string> child_environment(const child_run& run) {
  std::vector<std::string> env;
  auto dropped = [&](const std::string& entry) {
    const std::string name = entry.substr(0, entry.find('='));
    for (const auto& u : run.unset_env)
      if (u == name) return true;
    for (const auto& s : run.set_env)
      if (s.substr(0, s.find('=')) == name) return true;
    return false;
  };
  for (char** e = environ; *e != nullptr; ++e)
    if (!dropped(*e)) env.emplace_back(*e);
  for (const auto& s : run.set_env) env.push_back(s);
  return env;
}

// The ELF machine of a program, or 0 if it is not an ELF file.
unsigned elf_machine(const std::string& path) {
  unsigned char head[20] = {};
  std::ifstream f(path, std::ios::binary);
  if (!f.read(reinterpret_cast<char*>(head), sizeof head) || std::memcmp(head,
                                                                         "\x7f"
                                                                         "ELF",
                                                                         4) != 0)
    return 0;
  return head[18] | head[19] << 8;  // e_machine, little-endian on both sides here
}

// Programs built for the target (the tool's machine) go through the
// emulator; the host's own, such as the system's base64, run as they are.
bool through_emulator(const std::string& path) {
  if (!child_emulated) return false;
  static const unsigned target = elf_machine(B64_BINARY);
  return elf_machine(path) == target;
}

}  // namespace

// For a target program, the emulator's words, its switch for the child's
// argv[0], then the program and the rest of argv.
std::vector<std::string> child_command(const child_run& run) {
#ifdef B64_EMULATOR
  if (!through_emulator(run.path)) return run.argv;
  std::vector<std::string> words;
  std::istringstream emulator(B64_EMULATOR);
  for (std::string w; emulator >> w;) words.push_back(w);
  // The emulator always passes an entry 0. Given none, it passes an empty
  // one, as Linux itself starts a program with an empty vector since 5.18.
  words.insert(words.end(), {"-0", run.argv.empty() ? "" : run.argv[0], run.path});
  if (!run.argv.empty()) words.insert(words.end(), run.argv.begin() + 1, run.argv.end());
  return words;
#else
  return run.argv;
#endif
}

namespace {

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (auto& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

}  // namespace

pid_t spawn_child(const child_run& run, int in, int out, int err) {
  std::vector<std::string> argv = child_command(run);
  const std::string program = through_emulator(run.path) ? argv[0] : run.path;
  std::vector<std::string> env = child_environment(run);
  std::vector<char*> argv_p = pointers(argv);
  std::vector<char*> env_p = pointers(env);
  // An empty vector is passed as such: argc 0, argv[0] null (natively).
  char** child_argv = argv_p.data();
  // A reader of the child's input that has gone must not end the test.
  signal(SIGPIPE, SIG_IGN);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Each descriptor is lifted above 2 first, so that setting one slot
    // cannot overwrite another that is still to be copied.
    int from[3] = {in, out, err};
    for (int& fd : from)
      if (fd >= 0 && fd <= 2) fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    for (int slot = 0; slot < 3; ++slot) {
      if (from[slot] >= 0) {
        dup2(from[slot], slot);
      } else {
        close(slot);
      }
    }
    if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0) _exit(126);
    signal(SIGPIPE, SIG_DFL);
    if (run.gid >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(run.gid)) != 0))
      _exit(126);
    if (run.uid >= 0 && setuid(static_cast<uid_t>(run.uid)) != 0) _exit(126);
    execve(program.c_str(), child_argv, env_p.data());
    _exit(127);
  }
  return pid;
}

int wait_child(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

namespace {

// Waits for the child until the deadline, if there is one; kills it then.
int wait_child_until(pid_t pid, const timespec* deadline, bool& timed_out) {
  if (deadline == nullptr) return wait_child(pid);
  for (;;) {
    int status = 0;
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (got < 0 && errno != EINTR) return -1;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec > deadline->tv_sec ||
        (now.tv_sec == deadline->tv_sec && now.tv_nsec >= deadline->tv_nsec)) {
      timed_out = true;
      kill(pid, SIGKILL);
      return wait_child(pid);
    }
    usleep(2000);
  }
}

// Milliseconds left to the deadline for poll, -1 for none.
int millis_left(const timespec* deadline) {
  if (deadline == nullptr) return -1;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long ms =
      (deadline->tv_sec - now.tv_sec) * 1000LL + (deadline->tv_nsec - now.tv_nsec) / 1000000;
  return ms < 0 ? 0 : static_cast<int>(ms);
}

}  // namespace

running_child start_child(const child_run& run) {
  int ends[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};  // [slot][child's, test's]
  int child_fds[3];
  for (int slot = 0; slot < 3; ++slot) {
    child_fds[slot] = run.std_fds[slot];
    if (run.std_fds[slot] != CHILD_PIPE) continue;
    int p[2];
    if (run.sockets && slot < 2) {
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p) != 0)
        throw std::runtime_error("socketpair failed");
    } else if (pipe2(p, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    const bool child_reads = slot == 0;
    ends[slot][0] = child_reads ? p[0] : p[1];
    ends[slot][1] = child_reads ? p[1] : p[0];
    child_fds[slot] = ends[slot][0];
  }
  const pid_t pid = spawn_child(run, child_fds[0], child_fds[1], child_fds[2]);
  for (auto& e : ends)
    if (e[0] >= 0) close(e[0]);
  return {pid, ends[0][1], ends[1][1], ends[2][1], run.out_limit, run.time_limit};
}

child_result finish_child(running_child& child, const std::string& input) {
  child_result result;
  timespec deadline_at;
  clock_gettime(CLOCK_MONOTONIC, &deadline_at);
  deadline_at.tv_sec += child.time_limit;
  const timespec* deadline = child.time_limit > 0 ? &deadline_at : nullptr;
  std::size_t fed = 0;
  int in_fd = child.in_fd;
  if (in_fd >= 0 && input.empty()) {
    close(in_fd);
    in_fd = -1;
  } else if (in_fd >= 0) {
    // Never block on a full pipe while the child waits for us to read its
    // output: write only what fits and go back to poll.
    fcntl(in_fd, F_SETFL, fcntl(in_fd, F_GETFL) | O_NONBLOCK);
  }
  int out_fd = child.out_fd, err_fd = child.err_fd;
  child.in_fd = child.out_fd = child.err_fd = -1;
  while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
    pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
    const int ready = poll(fds, 3, millis_left(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {  // past the deadline: the child is killed below
      result.timed_out = true;
      kill(child.pid, SIGKILL);
      deadline = nullptr;
      continue;
    }
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? out_fd : err_fd;
      if (fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
          (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
        }
        const bool enough = i == 0 && result.out.size() >= child.out_limit;
        if ((n > 0 && enough) || n == 0 || (n < 0 && errno != EINTR)) {
          close(fd);
          fd = -1;
        }
      }
    }
    if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = write(in_fd, input.data() + fed, input.size() - fed);
      if (n > 0) fed += static_cast<std::size_t>(n);
      const bool retry = n < 0 && (errno == EAGAIN || errno == EINTR);
      if ((n < 0 && !retry) || fed == input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  bool late = false;
  result.status = wait_child_until(child.pid, deadline, late);
  result.timed_out = result.timed_out || late;
  child.pid = -1;
  return result;
}

child_result run_child(const child_run& run) {
  running_child child = start_child(run);
  return finish_child(child, run.input);
}

child_result run_b64(const std::vector<std::string>& args, const std::string& input) {
  child_run run;
  run.argv.push_back("b64");
  run.argv.insert(run.argv.end(), args.begin(), args.end());
  run.input = input;
  return run_child(run);
}

std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string tool_bin_dir(const std::string& parent) {
  std::string bin = parent + "/bin";
  std::filesystem::create_directories(bin);
  child_run run;
  run.argv = {"b64"};
  std::string command;
  if (through_emulator(run.path)) {
    command = "exec ";
    for (const std::string& w : child_command(run)) command += shell_quote(w) + " ";
  } else {
    command = "exec -a b64 " + shell_quote(run.path) + " ";
  }
  write_file(bin + "/b64", "#!/bin/bash\n" + command + "\"$@\"\n");
  chmod((bin + "/b64").c_str(), 0755);
  return bin;
}
