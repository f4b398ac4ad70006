// The opening policy: which file each path means, what is refused before
// anything is written, and how the two are closed.
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file/streams.h"

namespace {

// The names by which a caller hands over its own standard input (0) or
// output (1); -1 for any other path. Reopening them would start a regular
// file over at offset 0 (and truncate it), lose append mode, and fail on a
// socket, so they are used as they are.
int standard_stream(const char* path) {
  static constexpr struct {
    const char* name;
    int fd;
  } NAMES[] = {{"/dev/stdin", 0},  {"/dev/fd/0", 0}, {"/proc/self/fd/0", 0},
               {"/dev/stdout", 1}, {"/dev/fd/1", 1}, {"/proc/self/fd/1", 1}};
  for (const auto& n : NAMES)
    if (std::strcmp(path, n.name) == 0) return n.fd;
  return -1;
}

// Opens a path, keeping the result off descriptors 0 to 2 (above_2).
int open_high(const char* path, int flags, mode_t mode = 0) {
  return above_2(open(path, flags | O_CLOEXEC, mode));
}

// The caller's descriptor `standard` when the path names it (checked to be
// open: EBADF if it was closed at start), else the path opened here.
int use_stream(const char* path, int standard, bool& own, int flags, mode_t mode) {
  own = standard_stream(path) != standard;
  if (own) return open_high(path, flags, mode);
  return fcntl(standard, F_GETFD) < 0 ? -1 : standard;
}

// Whether an output that failed to open was still to be created: its name
// leads to nothing. A second look, which only the message's wording rests
// on; the open itself keeps O_CREAT, so that the kernel's rules for creating
// in a shared directory (fs.protected_regular) still apply.
bool names_nothing(const char* path) {
  struct stat st;
  return stat(path, &st) != 0 && (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG);
}

// A regular file or a pipe by its device and inode, or a block device by
// its number.
struct storage {
  enum class kind { none, file, pipe, device } what = kind::none;
  dev_t dev = 0;  // the file's device, or the device's own number
  ino_t ino = 0;
  bool is(const storage& o) const {
    return what != kind::none && what == o.what && dev == o.dev && ino == o.ino;
  }
};

// Where a descriptor's bytes are kept: the regular file or block device
// itself and, for a loop device, what the loop driver says lies behind it.
// A partition of a loop device answers for the whole device, which is the
// file too. A pipe or FIFO keeps what is written for its reader: given as
// the output of its own reader, the output comes back as input, and the
// input never ends. Other streams (a terminal, a socket, /dev/null) keep
// nothing to destroy or to feed back.
struct kept_in {
  storage self;
  storage behind;
};

kept_in storage_of(int fd, const struct stat& st) {
  using kind = storage::kind;
  if (S_ISREG(st.st_mode)) return {{kind::file, st.st_dev, st.st_ino}, {}};
  if (S_ISFIFO(st.st_mode)) return {{kind::pipe, st.st_dev, st.st_ino}, {}};
  if (!S_ISBLK(st.st_mode)) return {};
  kept_in k{{kind::device, st.st_rdev, 0}, {}};
  loop_info64 info{};
  // Only the loop driver answers this; other block devices refuse it. The
  // kernel encodes lo_device and lo_rdevice as stat() encodes st_dev.
  if (ioctl(fd, LOOP_GET_STATUS64, &info) == 0) {
    if (info.lo_rdevice != 0) {
      k.behind = {kind::device, static_cast<dev_t>(info.lo_rdevice), 0};
    } else {
      k.behind = {kind::file, static_cast<dev_t>(info.lo_device),
                  static_cast<ino_t>(info.lo_inode)};
    }
  }
  return k;
}

// Same when emptying or overwriting one would destroy the other: the same
// file or device, a loop device and its file, or two loop devices over one
// file; or when the output would feed the input: one pipe. Devices that are
// streams may well be given twice.
bool same_storage(int a_fd, const struct stat& a_st, int b_fd, const struct stat& b_st) {
  const kept_in a = storage_of(a_fd, a_st);
  const kept_in b = storage_of(b_fd, b_st);
  return a.self.is(b.self) || a.self.is(b.behind) || a.behind.is(b.self) || a.behind.is(b.behind);
}

// Where the output's next write lands: its offset, or in append mode the
// file's end (a caller's `>>`); -1 where it has no offsets (a pipe, a
// socket, a terminal). Pieces are cut by it, so a wrong guess (another
// process appending meanwhile) costs speed only.
off_t next_write_at(int fd, const struct stat& st) {
  const off_t at = lseek(fd, 0, SEEK_CUR);
  if (at < 0) return -1;
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_APPEND) != 0 && S_ISREG(st.st_mode) ? st.st_size : at;
}

// One FIFO by two names that are both to be opened here: opening its
// reading end waits for a writer, and with nobody at its other end the only
// writer would be this process, which opens the output only after. So it
// is refused by its names, before anything is opened. Where either end is
// a standard stream, that end of the FIFO is open already, so opening the
// other does not wait, and the check on the files as opened decides.
bool one_fifo_by_name(const char* in_path, const char* out_path) {
  if (standard_stream(in_path) == 0 || standard_stream(out_path) == 1) return false;
  struct stat in_st;
  struct stat out_st;
  return stat(in_path, &in_st) == 0 && S_ISFIFO(in_st.st_mode) && stat(out_path, &out_st) == 0 &&
         out_st.st_dev == in_st.st_dev && out_st.st_ino == in_st.st_ino;
}

void close_input(const streams& s) {
  if (s.own_in) close(s.in);
}

}  // namespace

// A caller may have closed descriptors 0 to 2, and a file of ours there
// would be taken for the standard stream it replaces (and receive the
// messages meant for standard error). With a descriptor limit of 3 or less
// there is no room above 2, which F_DUPFD_CLOEXEC reports as EINVAL; the
// caller is told what a plain open would have said, EMFILE.
int above_2(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int saved = high < 0 && errno == EINVAL ? EMFILE : errno;
  close(fd);
  errno = saved;
  return high;
}

// The input is opened first, so that a missing input leaves any existing
// output alone; a directory is refused before the output is made. The
// output is opened without truncation and compared, as opened, with the
// input: a name swapped between two looks cannot make it empty the input.
// One FIFO given by two names is refused before either open can wait.
b64_result open_streams(const char* in_path, const char* out_path, streams& s) {
  if (one_fifo_by_name(in_path, out_path)) return {b64_failure::same_file, 0};
  s.in = use_stream(in_path, 0, s.own_in, O_RDONLY, 0);
  if (s.in < 0) return failed(b64_failure::open_input);
  struct stat in_st;
  if (fstat(s.in, &in_st) != 0) {
    const b64_result r = failed(b64_failure::open_input);
    close_input(s);
    return r;
  }
  if (S_ISDIR(in_st.st_mode)) {
    close_input(s);
    return {b64_failure::open_input, EISDIR};
  }
  s.out = use_stream(out_path, 1, s.own_out, O_WRONLY | O_CREAT, 0666);
  if (s.out < 0) {
    const int error = errno;
    const bool creating = s.own_out && names_nothing(out_path);
    close_input(s);
    return {creating ? b64_failure::create_output : b64_failure::open_output, error};
  }
  struct stat out_st;
  b64_result r = OK;
  if (fstat(s.out, &out_st) != 0) {
    r = failed(b64_failure::open_output);
  } else if (same_storage(s.in, in_st, s.out, out_st)) {
    r = {b64_failure::same_file, 0};
  }
  if (r.failure != b64_failure::none) {
    if (s.own_out) close(s.out);
    close_input(s);
    return r;
  }
  s.empty_once_started = s.own_out && S_ISREG(out_st.st_mode) && out_st.st_size > 0;
  s.in_may_wait = !S_ISREG(in_st.st_mode) && !S_ISBLK(in_st.st_mode);
  s.out_at = next_write_at(s.out, out_st);
  s.out_io_size = static_cast<std::size_t>(out_st.st_blksize);
  return OK;
}

// The output is closed, and its close checked, before the input. The
// caller's standard output stays open; closing a duplicate of it still
// reports what a file system defers to the close.
b64_result close_streams(const streams& s, b64_result so_far) {
  const int out = s.own_out ? s.out : fcntl(s.out, F_DUPFD_CLOEXEC, 3);
  if (out >= 0 && close(out) != 0 && so_far.failure == b64_failure::none)
    so_far = failed(b64_failure::close_output);
  close_input(s);
  return so_far;
}
