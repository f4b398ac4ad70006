// What the file functions' tests share for the cases that run in a child
// forked for the case, so that a signal or a resource limit ends that child
// alone: the child's run and how it ended, reading what it writes, an input
// whose read fails after given bytes, what a text's start decodes to when
// its reading fails, and a process that feeds a pipe or a FIFO.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "file/file.h"
#include "support/reference_codec.h"

using convert_fn = b64_result (*)(const char*, const char*);

// What a child that ran a file function reports: its result, or how it
// ended if it did not get to report.
struct child_end {
  bool reported = false;
  b64_result result{};
  int signal = 0;  // the signal that ended it, if one did
};

// Bytes from `fd` until it ends or `limit` of them came.
inline std::string read_up_to(int fd, std::size_t limit) {
  std::string got;
  char buf[65536];
  while (got.size() < limit) {
    const ssize_t n = read(fd, buf, std::min(sizeof buf, limit - got.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// Everything from `fd` until it ends, or `limit` bytes; then closes it.
inline std::string drain(int fd, std::size_t limit = std::string::npos) {
  std::string got = read_up_to(fd, limit);
  close(fd);
  return got;
}

// Runs `convert(in, out)` in a forked child whose standard input and output
// are `child_in` and `child_out` (-1: left as they are), after `prepare()`
// (which sets the case's switches), while the parent runs `meanwhile(pid)`.
template <class Prepare, class Meanwhile>
child_end run_conversion_in_child(convert_fn convert, const char* in, const char* out, int child_in,
                                  int child_out, Prepare prepare, Meanwhile meanwhile) {
  int report[2];
  EXPECT_EQ(pipe2(report, O_CLOEXEC), 0);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    if (child_in >= 0) dup2(child_in, 0);
    if (child_out >= 0) dup2(child_out, 1);
    // The test's own ends of the pipes would keep the child's from ending.
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != report[1]) close(fd);
    prepare();
    const b64_result r = convert(in, out);
    (void)!write(report[1], &r, sizeof r);
    _exit(0);
  }
  close(report[1]);
  if (child_in >= 0) close(child_in);
  if (child_out >= 0) close(child_out);
  meanwhile(pid);
  child_end e;
  e.reported = read(report[0], &e.result, sizeof e.result) == sizeof e.result;
  close(report[0]);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
  return e;
}

// Makes standard input `bytes` that end where a read fails (EIO): this
// process's own memory, read through /proc/self/mem (a regular file to
// fstat), with the bytes at the end of a shared memory file mapped further
// than it reaches, so that reads past them, however far, fail. For the
// child of a case.
inline void input_failing_after(const std::string& bytes) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t room = (bytes.size() + page - 1) / page * page + page;
  constexpr std::size_t PAST = std::size_t{64} << 20;
  const int mem = memfd_create("input", MFD_CLOEXEC);
  if (mem < 0 || ftruncate(mem, static_cast<off_t>(room)) != 0) _exit(249);
  auto* map =
      static_cast<char*>(mmap(nullptr, room + PAST, PROT_READ | PROT_WRITE, MAP_SHARED, mem, 0));
  if (map == MAP_FAILED) _exit(250);
  char* const start = map + room - bytes.size();
  std::memcpy(start, bytes.data(), bytes.size());
  const int fd = open("/proc/self/mem", O_RDONLY);
  if (fd < 0 || lseek(fd, reinterpret_cast<off_t>(start), SEEK_SET) < 0 || dup2(fd, 0) != 0)
    _exit(251);
  close(fd);
}

// What a read failing after `text`'s bytes leaves decoded: its whole
// groups, no unfinished one ended.
inline std::string decoded_whole_groups(const std::string& text) {
  std::string t = text;
  std::size_t symbols = 0;
  for (char c : t) symbols += !b64_is_line_break(static_cast<std::uint8_t>(c));
  while (symbols % 4 != 0)
    if (!b64_is_line_break(static_cast<std::uint8_t>(t.back())))
      --symbols, t.pop_back();
    else
      t.pop_back();
  return reference_decode(t);
}

// Feeds `bytes` to `path` (a FIFO) or to the write end `fd` of a pipe from a
// process of its own, which a reader that stops early leaves to SIGPIPE;
// with `then_pause`, it then holds the pipe open and waits for ever.
inline pid_t start_feeder(const std::string& bytes, const char* path, int fd,
                          bool then_pause = false) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  signal(SIGPIPE, SIG_DFL);
  if (path != nullptr) fd = open(path, O_WRONLY);
  std::size_t done = 0;
  while (fd >= 0 && done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (then_pause)
    for (;;) pause();
  _exit(0);
}
