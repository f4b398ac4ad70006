// What the vector kernels share: the tool's line layout as they meet it, and
// the decoder loop around their runs with the scalar steps it hands back
// to (defined in vector_support.cpp).
#pragma once

#include "codec/base64.h"
#include "codec/kernel_scalar.h"

// ---- The tool's line layout, as vector kernels meet it ------------------------

// Where symbol `symbol` of a run of whole lines stands in their text: after
// the line feeds of the lines before it.
constexpr std::size_t b64_text_offset(std::size_t symbol) {
  return symbol + symbol / CHARS_PER_LINE;
}

// How many symbols from `symbol` on stand before the end of its line.
constexpr std::size_t b64_chars_to_line_end(std::size_t symbol) {
  return CHARS_PER_LINE - symbol % CHARS_PER_LINE;
}

// True if `lines` lines of the tool's layout may start at `text`: each of
// their line feeds stands in its place. What stands between them is for
// the caller to check.
template <std::size_t lines>
constexpr bool b64_line_feeds_at(const std::uint8_t* text) {
  bool all = true;
  for (std::size_t i = 1; i <= lines; ++i) all &= text[i * LINE_SIZE - 1] == '\n';
  return all;
}

// ---- The decoder loop around the vector kernels ---------------------------------

// Where a vector kernel's run stops, it hands back to these, defined in
// vector_support.cpp.

// Adds text to the group that the decoder holds open, up to the group's end
// or the end of the text.
void scalar_continue_group(b64_decoder& decoder, const std::uint8_t*& text_at,
                           const std::uint8_t* end, std::uint8_t*& out_at);

// Decodes through the first pad or line break at text_at or after it: the
// whole groups before it, then the run of breaks, or the group that holds
// it. That byte must stand at least four bytes before the end of the text.
void scalar_decode_through_break_or_pad(b64_decoder& decoder, const std::uint8_t*& text_at,
                                        const std::uint8_t* end, std::uint8_t*& out_at);

// Why a vector run gave the text back.
enum class vector_stop {
  break_or_pad,  // at a pad or line break it does not take, at src or
                 // within its next window, at least four bytes before the end
  near_end,      // too little text or room is left for another window
};

// The loop that every vector decoder runs. `decode_run(decoder, src, dst,
// end, room_end)` decodes window after window from src, moves both pointers
// past what it did and says why it stopped; it may leave the symbols of an
// unfinished group in the decoder, as the scalar loop would have them
// there. The scalar steps take the line breaks and pads, groups left open
// across blocks, breaks or runs, and the last few bytes of the text.
template <class DecodeRun>
std::size_t drive_vector_decoder(b64_decoder& decoder, std::span<const std::uint8_t> text,
                                 std::uint8_t* out, DecodeRun decode_run) {
  const std::uint8_t* src = text.data();
  const std::uint8_t* const end = src + text.size();
  std::uint8_t* dst = out;
  const std::uint8_t* const room_end = out + b64_decoded_room(text.size());
  for (;;) {
    if (decoder.count != 0) {  // a group left open by the last block, a break or a run
      if (src == end) break;
      scalar_continue_group(decoder, src, end, dst);
      continue;
    }
    if (decode_run(decoder, src, dst, end, room_end) == vector_stop::near_end) {
      if (decoder.count != 0) continue;
      break;
    }
    if (decoder.count == 0) scalar_decode_through_break_or_pad(decoder, src, end, dst);
  }
  const std::size_t done = static_cast<std::size_t>(dst - out);
  return done + scalar_decode_block(decoder, {src, static_cast<std::size_t>(end - src)}, dst);
}

// ---- Within a vector kernel's run -------------------------------------------------
//
// The run loops differ in their steps; these are the parts they share. Both
// take the kernel's own steps as callables, inlined into the run, so that
// steps compiled for an instruction set (a lambda with the kernel's target
// attribute) stay in the run's registers.

// A step of fixed size, `text_size` bytes of text to `out_size` bytes: tried
// where `applies()` holds, and once it has met a byte that it does not take,
// not tried again over the same text, which the single windows then take.
template <std::size_t text_size, std::size_t out_size>
struct vector_step {
  const std::uint8_t* retry_from;

  // True if `step()` took the text at src: both pointers then move past it.
  template <class Applies, class Step>
  [[gnu::always_inline]] bool take(const std::uint8_t*& src, std::uint8_t*& dst, Applies applies,
                                   Step step) {
    if (src < retry_from || !applies()) return false;
    if (step()) {
      src += text_size;
      dst += out_size;
      return true;
    }
    retry_from = src + text_size;
    return false;
  }
};

// The end of a run: the whole windows of the `count` symbols held, none a
// line break or a pad, by `decode_window(from, to)` while the room allows
// `window_writes` more bytes, then the scalar loop over the rest, which
// leaves the symbols of an unfinished group in the decoder. Returns where
// the output then ends.
template <std::size_t window_chars, std::size_t window_bytes, std::ptrdiff_t window_writes,
          class DecodeWindow>
[[gnu::always_inline]] inline std::uint8_t* decode_held_symbols(
    b64_decoder& decoder, const std::uint8_t* held, std::size_t count, std::uint8_t* dst,
    const std::uint8_t* room_end, DecodeWindow decode_window) {
  std::size_t done = 0;
  for (; count - done >= window_chars && room_end - dst >= window_writes; done += window_chars) {
    decode_window(held + done, dst);
    dst += window_bytes;
  }
  return dst + scalar_decode_block(decoder, {held + done, count - done}, dst);
}

#if defined(__x86_64__)
// The AVX2 kernel's run (kernel_avx2.cpp), fast on text of any layout: the
// AVX-512 kernel hands it every text that its own steps do not take. Runs
// only where the processor has AVX2.
vector_stop avx2_decode_run(b64_decoder& decoder, const std::uint8_t*& text_at,
                            std::uint8_t*& out_at, const std::uint8_t* end,
                            const std::uint8_t* room_end);
#endif
