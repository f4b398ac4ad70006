// A run whose writer thread cannot be started (no thread to be had, or no
// descriptor to wake a reader that waits on a pipe) is written by the
// converting thread instead, as with one processor: the output is the
// whole of it, and the run succeeds. pthread_create and eventfd are
// wrapped, so that either can be made to fail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

#include "file/file.h"
#include "file/output.h"
#include "support/random_data.h"
#include "support/reference_codec.h"
#include "tests/file/in_child.h"
#include "tests/harness/files.h"

namespace {

bool fail_threads = false;
bool fail_eventfd = false;
int threads_asked = 0;

}  // namespace

// The linker's --wrap gives these names, reserved as they are.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" int __real_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
extern "C" int __real_eventfd(unsigned, int);

extern "C" int __wrap_pthread_create(pthread_t* t, const pthread_attr_t* a, void* (*run)(void*),
                                     void* arg) {
  ++threads_asked;
  if (fail_threads) return EAGAIN;
  return __real_pthread_create(t, a, run, arg);
}

extern "C" int __wrap_eventfd(unsigned count, int flags) {
  if (fail_eventfd) {
    errno = EMFILE;
    return -1;
  }
  return __real_eventfd(count, flags);
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace {

struct no_writer_thread : testing::Test {
  temp_dir dir;
  const std::string in = dir / "in";
  const std::string out = dir / "out";
  void SetUp() override {
    output_writer_thread(writer_thread::always);
    threads_asked = 0;
  }
  void TearDown() override {
    output_writer_thread(writer_thread::as_decided);
    fail_threads = fail_eventfd = false;
  }
};

// `input` given to `convert` through a FIFO that a child fills: an input
// that may keep the reader waiting.
b64_result convert_through_fifo(convert_fn convert, const std::string& fifo,
                                const std::string& input, const std::string& out) {
  if (mkfifo(fifo.c_str(), 0600) != 0) return {b64_failure::read_input, errno};
  const pid_t child = start_feeder(input, fifo.c_str(), -1);
  const b64_result r = convert(fifo.c_str(), out.c_str());
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return r;
}

}  // namespace

// Several blocks each way, so that a writer thread is asked for, from a
// file and from a FIFO, with each of the two failing.
TEST_F(no_writer_thread, ConvertsAllWhenTheThreadCannotStart) {
  struct failing {
    const char* what;
    bool threads, eventfd, through_fifo;
    int threads_asked;  // once, and never again in the run: then it writes itself
  };
  const failing cases[] = {
      {"no thread, a file", true, false, false, 1},
      {"no thread, a FIFO", true, false, true, 1},
      {"no wake-up descriptor, a FIFO", false, true, true, 0},
  };
  std::mt19937 rng(31);
  const std::string data = random_bytes(rng, 5 * B64_FILE_BLOCK + 77);
  const std::string text = reference_encode(data);
  int fifos = 0;
  for (const failing& c : cases) {
    SCOPED_TRACE(c.what);
    fail_threads = c.threads;
    fail_eventfd = c.eventfd;
    for (const bool decoding : {false, true}) {
      SCOPED_TRACE(decoding ? "decoding" : "encoding");
      const std::string& input = decoding ? text : data;
      const convert_fn convert = decoding ? decode_file : encode_file;
      threads_asked = 0;
      b64_result r;
      if (c.through_fifo) {
        r = convert_through_fifo(convert, dir / ("fifo" + std::to_string(fifos++)), input, out);
      } else {
        write_file(in, input);
        r = convert(in.c_str(), out.c_str());
      }
      EXPECT_EQ(r.failure, b64_failure::none);
      EXPECT_TRUE(read_file(out) == (decoding ? data : text));
      EXPECT_EQ(threads_asked, c.threads_asked);
    }
  }
}

// The same run with nothing failing starts its thread: the wrappers are in
// the way of the calls the cases above make fail.
TEST_F(no_writer_thread, StartsTheThreadWhenNothingFails) {
  std::mt19937 rng(32);
  const std::string data = random_bytes(rng, 5 * B64_FILE_BLOCK + 77);
  write_file(in, data);
  ASSERT_EQ(encode_file(in.c_str(), out.c_str()).failure, b64_failure::none);
  EXPECT_TRUE(read_file(out) == reference_encode(data));
  EXPECT_EQ(threads_asked, 1);
}
