// The ordered output of a run: each turn's output is converted straight
// into a slot of a small ring of fixed buffers, and written, in the order
// of the turns, in pieces that end on the output's write boundary (a
// multiple of it counted from the file's start) wherever the output has
// offsets. A piece is written from the slots where it lies, with one
// writev(): no byte is copied to make one. Whoever holds the write turn
// (turns.h) calls output_write; a slot is free again once all its bytes
// are written.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "file/blocks.h"
#include "file/streams.h"

// The most output one turn's block converts to, either way.
inline constexpr std::size_t OUT_BLOCK =
    std::max(b64_encoded_size(B64_FILE_BLOCK), b64_decoded_room(B64_FILE_BLOCK));

// Slots in the ring: enough that the turns of two workers never wait for a
// slot while the writes keep up (a turn converts while the one before is
// written and the tail of the one before that waits for it), few enough
// that they stay in the processors' caches. Where pieces end on larger boundaries the ring has
// more, as many as hold a piece and the next turn's room, up to MAX_SLOTS
// of the smaller, decoded blocks' output.
inline constexpr std::size_t RING_SLOTS = 4;
inline constexpr std::size_t MAX_SLOTS = 32;

struct output {
  int fd;
  bool empty_first;      // an existing output, emptied before its first write
  std::size_t boundary;  // pieces end on multiples of this; 0: each turn's output is a piece
  std::size_t stride;    // bytes from one slot to the next: a block's output at most
  std::size_t slots;     // in the ring
  std::size_t lengths[MAX_SLOTS];  // each slot's output, set by its turn
  // Kept by the write turn's holder:
  std::size_t first;    // the first turn whose bytes are not all written
  std::size_t partial;  // how many of its bytes are
  off_t at;             // the output's offset at the next byte written (boundary only)
};

// Makes the output of a run on `s` ready, for a conversion either way.
void output_open(output& o, const streams& s, bool decoding);

// Whether pieces end on a boundary larger than two workers' turns can
// gather without waiting for each other (a tmpfs of 2 MiB pages).
bool output_boundary_is_large(const output& o);

// Where turn `turn`'s output goes: room for a block's output, free once
// output_free(turn) holds.
std::uint8_t* output_room(const output& o, std::size_t turn);
inline bool output_free(const output& o, std::size_t written, std::size_t turn) {
  return written + o.slots > turn;
}

// For the holder of turn `turn`'s write turn, whose output is `len` bytes
// at output_room: writes the bytes of the turns up to it that end on the
// last boundary, or all of them where `all` (the run's last turn); an
// existing output is emptied at turn 0. Returns the first turn whose bytes
// are not all written after it, in `written`.
b64_result output_write(output& o, std::size_t turn, std::size_t len, bool all,
                        std::size_t& written);
