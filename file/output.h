// The ordered writer: the output of the blocks, in order, in one of three
// write modes chosen once per run from what the opening policy found out
// about the two files (streams) and the processors the process may use:
//
// - direct: the converting thread writes each block's output as it comes,
//   or, where the output's writes end best on its pages (a tmpfs of 2 MiB
//   pages), in pieces that end on them;
// - writer: once a run needs a second block, a writer thread of its own
//   writes while the converting thread reads and converts the next blocks.
//   Each block's output is converted straight into a slot of a small ring
//   of fixed buffers; a slot is the converting thread's until handed to the
//   writer, then the writer's until written. The hand-over is the one place
//   where the two threads meet (struct handover);
// - ranges: a big regular input read, converted and written in ranges on
//   several threads (ranges.h), which the file loop hands the run to.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "file/blocks.h"
#include "file/streams.h"

// The most output one block converts to, either way.
inline constexpr std::size_t OUT_BLOCK =
    std::max(b64_encoded_size(B64_FILE_BLOCK), b64_decoded_room(B64_FILE_BLOCK));

// Slots a writer thread takes in turn, each a block's output: enough that
// a thread that waits for the other is woken once for several blocks, not
// for each (a wake-up can cost more than converting a block), few enough
// that they stay in the processors' caches.
inline constexpr std::size_t MAX_SLOTS = 8;

// What the two threads share, every field under `lock`. Pieces are counted
// from the start of the run; piece n is in slot n % slots.
struct handover {
  pthread_mutex_t lock;
  pthread_cond_t room;  // the writer freed slots, or failed
  pthread_cond_t work;  // a piece was handed, or no_more set
  std::size_t handed;   // pieces handed to the writer
  std::size_t written;  // pieces it has written
  bool no_more;         // nothing will be handed after the pieces handed
  int write_error;      // errno of the write that failed; 0 while none did
  int wake_fd;          // readable once a write failed, for an input awaited; -1: none
  std::size_t lengths[MAX_SLOTS];
};

enum class write_mode { direct, writer, ranges };

struct output {
  write_mode mode;
  int fd;
  bool empty_first;  // an existing output, emptied before its first write
  std::size_t held;  // bytes in the current slot, not written or handed yet
  // direct:
  std::size_t boundary;  // pieces end on multiples of this; 0: each block's output is a piece
  off_t at;              // the output's offset at the slot's first byte (boundary only)
  // writer:
  bool input_may_wait;  // a pipe, a terminal: each piece is handed at once
  bool threaded;        // the writer thread was started and takes the pieces
  std::size_t current;  // the slot that the next block's output goes to
  pthread_t writer;
  handover shared;
  // ranges:
  std::size_t range_threads;
};

// Chooses the write mode of a run on `s` (the one place that does) and
// makes its output ready. In mode ranges the file loop hands the whole run
// to convert_ranges and uses nothing else here.
void output_open(output& o, const streams& s);

// Where the next block's output goes: room for OUT_BLOCK bytes.
std::uint8_t* output_room(const output& o);

// Takes `len` more bytes put at output_room, and hands on every piece that
// is complete. `more`: another block follows; the first such call may start
// the writer thread. An existing output is emptied at the first call.
b64_result output_add(output& o, std::size_t len, bool more);

// False once the writer thread's write has failed: nothing more should be
// read.
bool output_writing(output& o);

// A descriptor that becomes readable once the writer thread's write has
// failed, to be awaited beside an input that may keep the reader waiting
// (a pipe, a terminal); -1 where there is none to await.
int output_wake_fd(const output& o);

// Writes what is held (unless writing failed already), waits for the
// writer thread and ends it. The result is the first failure in the order
// of the output: a failed write of the blocks before the failure `so_far`
// wins over it.
b64_result output_close(output& o, b64_result so_far);

// For tests only: whether a run has a writer thread. `always`: for every
// run that reads a block, however small the input and however many
// processors the process may use, so that the threaded path is tested on
// every machine (outputs of 2 MiB pages still have none), and no ranges;
// `never`: the converting thread writes, as with one processor. Ranges
// have a switch of their own (ranges_force_threads).
enum class writer_thread { as_decided, always, never };
void output_writer_thread(writer_thread choice);
