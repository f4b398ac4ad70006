// The ordered output of a run: each block's output (a turn's) is converted
// straight into a slot of a small ring of fixed buffers, and written in
// pieces that end on the output's write boundary (a multiple of it counted
// from the file's start) wherever the output has offsets. What lies past
// the last boundary waits in its slot for the next turn. A piece is written
// from the slots where it lies, with one writev(): no byte is copied to
// make one.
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

// Slots in the ring: the turn being converted and those whose bytes past
// the last boundary wait for it, with one to spare. Where pieces end on
// larger boundaries the ring has more, as many as hold a piece and the next
// turn's room, up to MAX_SLOTS of the smaller, decoded blocks' output.
inline constexpr std::size_t RING_SLOTS = 4;
inline constexpr std::size_t MAX_SLOTS = 32;

struct output {
  int fd;
  bool empty_first;      // an existing output, emptied before its first write
  std::size_t boundary;  // pieces end on multiples of this; 0: each turn's output is a piece
  std::size_t stride;    // bytes from one slot to the next: a block's output at most
  std::size_t slots;     // in the ring
  std::size_t lengths[MAX_SLOTS];  // each slot's output, set by its turn
  std::size_t first;               // the first turn whose bytes are not all written
  std::size_t partial;             // how many of its bytes are
  off_t at;                        // the output's offset at the next byte written (boundary only)
};

// Makes the output of a run on `s` ready, for a conversion either way.
void output_open(output& o, const streams& s, bool decoding);

// Where turn `turn`'s output goes: room for a block's output.
std::uint8_t* output_room(const output& o, std::size_t turn);

// Takes turn `turn`'s output, `len` bytes at output_room, and writes the
// bytes of the turns up to it that end on the last boundary, or all of them
// where `all` (the run's last turn); an existing output is emptied at turn
// 0.
b64_result output_write(output& o, std::size_t turn, std::size_t len, bool all);
