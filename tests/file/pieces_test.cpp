// Where the writes into a file end: on multiples of the write boundary
// counted from the file's start (128 KiB, or the file system's own larger
// preferred size), whatever offset the output starts at, written by the
// converting thread or by the writer thread; only a run's last write ends
// elsewhere. The binary is linked with
// writev wrapped, so that the end of every write into a file is recorded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>

#include "file/file.h"
#include "file/output.h"
#include "support/random_data.h"
#include "support/reference_codec.h"
#include "tests/harness/files.h"

namespace {

// The offsets at which the writes into files ended, in order: one thread
// writes.
constexpr int MAX_WRITES = 4096;
off_t write_ends[MAX_WRITES];
int writes = 0;

}  // namespace

// The linker's --wrap gives these names, reserved as they are.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" ssize_t __real_writev(int fd, const iovec* parts, int count);

// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" ssize_t __wrap_writev(int fd, const iovec* parts, int count) {
  const ssize_t n = __real_writev(fd, parts, count);
  struct stat st;
  if (n > 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const int i = writes++;
    if (i < MAX_WRITES) write_ends[i] = lseek(fd, 0, SEEK_CUR);
  }
  return n;
}

namespace {

constexpr std::size_t WRITE_BOUNDARY = std::size_t{128} << 10;

// How the output is handed over, and where in it the conversion starts.
enum class start { new_file, at_offset, appended };

struct pieces_case {
  const char* name;
  start where;
  writer_thread writer;
  bool decoding;
};

const pieces_case CASES[] = {
    {"NewFileOneThread", start::new_file, writer_thread::never, false},
    {"NewFileThreaded", start::new_file, writer_thread::always, false},
    {"AtAnOffsetOneThread", start::at_offset, writer_thread::never, false},
    {"AtAnOffsetThreaded", start::at_offset, writer_thread::always, false},
    {"AppendedOneThread", start::appended, writer_thread::never, false},
    {"AppendedThreaded", start::appended, writer_thread::always, false},
    {"DecodedNewFileThreaded", start::new_file, writer_thread::always, true},
    {"DecodedAtAnOffsetOneThread", start::at_offset, writer_thread::never, true},
    {"DecodedAppendedThreaded", start::appended, writer_thread::always, true},
};

// Runs the conversion with `fd` as standard output.
b64_result convert_to_stdout(const pieces_case& c, const std::string& in, int fd) {
  const int saved = dup(1);
  dup2(fd, 1);
  const b64_result r =
      c.decoding ? decode_file(in.c_str(), "/dev/stdout") : encode_file(in.c_str(), "/dev/stdout");
  dup2(saved, 1);
  close(saved);
  return r;
}

struct Pieces : testing::TestWithParam<pieces_case> {
  void TearDown() override { output_writer_thread(writer_thread::as_decided); }
};

TEST_P(Pieces, EndOnTheBoundaryButTheLast) {
  const pieces_case& c = GetParam();
  output_writer_thread(c.writer);
  temp_dir dir;
  const std::string in = dir / "in", out = dir / "out";
  std::mt19937 rng(131);
  // A header that starts the output inside a boundary, in the middle of a page.
  const std::string header = c.where == start::new_file ? "" : std::string(5000, 'h');
  for (const std::size_t n : {std::size_t{1000}, 3 * B64_FILE_BLOCK + 7, 9 * B64_FILE_BLOCK + 2}) {
    SCOPED_TRACE(std::to_string(n) + " bytes");
    const std::string data = random_bytes(rng, n);
    const std::string text = reference_encode(data);
    write_file(in, c.decoding ? text : data);
    const std::string& want = c.decoding ? data : text;
    write_file(out, header);
    writes = 0;
    b64_result r{};
    if (c.where == start::new_file) {
      r = c.decoding ? decode_file(in.c_str(), out.c_str()) : encode_file(in.c_str(), out.c_str());
    } else {
      const int fd =
          open(out.c_str(), O_WRONLY | O_CLOEXEC | (c.where == start::appended ? O_APPEND : 0));
      ASSERT_GE(fd, 0);
      if (c.where == start::at_offset) lseek(fd, static_cast<off_t>(header.size()), SEEK_SET);
      r = convert_to_stdout(c, in, fd);
      close(fd);
    }
    ASSERT_EQ(r.failure, b64_failure::none) << std::strerror(r.error);
    ASSERT_TRUE(read_file(out) == header + want);
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    const auto asked = static_cast<std::size_t>(st.st_blksize);
    const std::size_t boundary =
        asked > WRITE_BOUNDARY && asked <= (std::size_t{2} << 20) ? asked : WRITE_BOUNDARY;
    const int made = writes;
    ASSERT_GT(made, 0);
    ASSERT_LE(made, MAX_WRITES);
    EXPECT_EQ(write_ends[made - 1], static_cast<off_t>(header.size() + want.size()));
    for (int i = 0; i + 1 < made; ++i)
      EXPECT_EQ(write_ends[i] % static_cast<off_t>(boundary), 0)
          << "write " << i << " of " << made << " ends at " << write_ends[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Pieces, testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
