// Big regular inputs in ranges: several threads, each taking the next range
// of the input in turn, reading it with pread(), converting it into a
// buffer of its own and writing it once every range before it is written.
// A range never moves from the core that read it to another's, the reads
// and conversions of several ranges go on side by side, and the output
// still grows strictly in order, a true prefix of the whole at every
// moment, through write() at the output's own offset: any output the plain
// loop takes (a file, append mode, a pipe, a socket) takes ranges too.
//
// Decoded ranges start after a line feed near their nominal start and are
// decoded as though a group started there; a range whose text before it
// ended inside a group (or that another process changed meanwhile) is
// decoded again from the true state when its turn comes, so the output is
// byte for byte the plain loop's.
#pragma once

#include <cstddef>

#include "file/blocks.h"
#include "file/streams.h"

// Input bytes of one range (whole blocks, so whole lines when encoding),
// and the most threads a run takes: writes into one file are taken one at
// a time, so past a few threads reading and converting outrun the writes
// and more only cost memory (each thread has a range's output of its own).
inline constexpr std::size_t RANGE_BLOCKS = 4;
inline constexpr std::size_t RANGE_BYTES = RANGE_BLOCKS * B64_FILE_BLOCK;
inline constexpr std::size_t MAX_RANGE_THREADS = 4;

// How many threads convert the input of `s` in ranges, for a process that
// may use `processors`; 0 where the file loop serves it better: an input
// that is not a regular file, one of less than a few ranges, one processor,
// and an output whose writes are not `cheap_writes` beside reading and
// converting (output.cpp says which are).
std::size_t range_threads(const streams& s, std::size_t processors, bool cheap_writes);

// Converts the whole input of `s` in ranges on `threads` threads (1 to
// MAX_RANGE_THREADS) and writes the output. Failures are those of the
// plain loop, and the first in the output's order wins: the ranges before
// a failed read are written before it is reported. Reading starts at the
// input's offset, which is left after the bytes converted.
b64_result convert_ranges(const streams& s, bool decoding, std::size_t threads);

// For tests only: every regular input taken in ranges on `n` threads
// (1 to MAX_RANGE_THREADS), however small the file and however many
// processors; 0 goes back to the choice by size and processors.
void ranges_force_threads(std::size_t n);

// For tests and benchmarks: how many decoded ranges were decoded again
// since the process started.
std::size_t ranges_redecoded();
