// The ordered writer: the output of the blocks, in order, in pieces that
// end on the output's write boundary (a multiple of it counted from the
// file's start) wherever the output has offsets, in one of two write modes
// chosen once per run:
//
// - direct: the converting thread writes each piece once its blocks hold
//   one;
// - writer: once a run needs a second block, a writer thread of its own
//   writes while the converting thread reads and converts the next blocks.
//
// Either way each block's output is converted straight into a slot of a
// small ring of fixed buffers, and a piece is written from the slots where
// it lies, with one writev(): no byte is copied to make a piece. A slot is
// the converting thread's until handed on, then the writer's until all its
// bytes are written. The hand-over is the one place where the two threads
// meet (struct handover).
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

// Slots in the ring with a writer thread: as many as the ring holds, 16 of
// the larger, encoded blocks' output (more of the decoded ones), so that
// a thread that waits for the other is woken once for several blocks, not
// for each (a wake-up can cost more than converting a block). Where the
// converting thread writes, the ring has only as many as hold a piece and
// the next block's room. MAX_SLOTS of the smaller, decoded blocks' output
// at most.
inline constexpr std::size_t RING_SLOTS = 16;
inline constexpr std::size_t MAX_SLOTS = 32;

// What the two threads share, every field under `lock`. Blocks are counted
// from the start of the run; block n is in slot n % the ring's slots.
struct handover {
  pthread_mutex_t lock;
  pthread_cond_t room;  // the writer freed slots, or failed
  pthread_cond_t work;  // a block was handed, or no_more set
  std::size_t handed;   // blocks handed to the writer
  std::size_t written;  // blocks whose every byte is written
  bool no_more;         // nothing will be handed after the blocks handed
  int write_error;      // errno of the write that failed; 0 while none did
  int wake_fd;          // readable once a write failed, for an input awaited; -1: none
};

enum class write_mode { direct, writer };

struct output {
  write_mode mode;
  int fd;
  bool empty_first;                // an existing output, emptied before its first write
  bool input_may_wait;             // a pipe, a terminal: each block is handed at once
  bool threaded;                   // the writer thread was started and writes the pieces
  std::size_t boundary;            // pieces end on multiples of this; 0: each block is a piece
  std::size_t stride;              // bytes from one slot to the next: a block's output at most
  std::size_t slots;               // in the ring
  std::size_t lengths[MAX_SLOTS];  // of each slot's block, set before it is handed
  // The writing side's own (the writer thread's once started):
  off_t at;             // the output's offset at the next byte written (boundary only)
  std::size_t partial;  // bytes of the first block not written whole that are written
  pthread_t writer;
  handover shared;
};

// Chooses the write mode of a run on `s` for a conversion either way (the
// one place that does) and makes its output ready.
void output_open(output& o, const streams& s, bool decoding);

// Where the next block's output goes: room for a block's output in the
// run's direction (a slot, b64_encoded_size or b64_decoded_room of
// B64_FILE_BLOCK bytes).
std::uint8_t* output_room(const output& o);

// Takes the `len` bytes put at output_room as a block, and writes or hands
// on every piece its blocks now hold. `more`: another block follows; the
// first such call may start the writer thread. An existing output is
// emptied at the first call.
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
// every machine; `never`: the converting thread writes, as with one
// processor.
enum class writer_thread { as_decided, always, never };
void output_writer_thread(writer_thread choice);
