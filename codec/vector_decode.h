// The decoder that every vector kernel runs: the driver that hands text to
// a kernel's run and back to the scalar steps, and the run itself, one
// window loop written once over each kernel's primitives. A kernel supplies
// only those (a struct, `K` below); the names are CONTRIBUTING's ("Add a
// kernel"), the same in every kernel:
//
//   window  the WINDOW_CHARS bytes of text that one vector load takes; a
//           clean one holds no line break and no pad and is decoded where
//           it stands, to WINDOW_BYTES bytes
//   held    the symbols squeezed out of windows with line breaks, waiting
//           in a buffer to be decoded as whole windows
//   batch   BATCH_WINDOWS windows decoded with one test of their flags:
//           clean text a batch at a time while nothing is held, and the
//           held symbols as soon as a batch of them is there
//   step    a kernel's fixed-shape conversion of whole lines of a known
//           layout (the tool's own, or lines of one length), a hook
//   run     one call of the window loop, from where the driver hands the
//           text over to where the loop hands it back
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/base64.h"
#include "codec/kernel_scalar.h"

// Why a vector run gave the text back.
enum class vector_stop {
  break_or_pad,  // at a pad or line break it does not take, at src or
                 // within its next window, at least four bytes before the end
  near_end,      // too little text or room is left for another window
};

// The loop around every vector decoder's runs. `decode_run(decoder, src,
// dst, end, room_end)` decodes window after window from src, moves both
// pointers past what it did and says why it stopped; it may leave the
// symbols of an unfinished group in the decoder, as the scalar loop would
// have them there. The scalar steps take the line breaks and pads, groups
// left open across blocks, breaks or runs, and the last few bytes of the
// text.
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
      scalar::continue_group(decoder, src, end, dst);
      continue;
    }
    if (decode_run(decoder, src, dst, end, room_end) == vector_stop::near_end) {
      if (decoder.count != 0) continue;
      break;
    }
    if (decoder.count == 0) scalar::decode_through_break_or_pad(decoder, src, end, dst);
  }
  const std::size_t done = static_cast<std::size_t>(dst - out);
  return done + scalar::decode_block(decoder, {src, static_cast<std::size_t>(end - src)}, dst);
}

// A step of fixed size over whole lines of the tool's layout, `text_size`
// bytes of text to `out_size` bytes: tried at a line's start (the run's
// start, or just after a line feed) where `applies()` holds, and once it has
// met a byte that it does not take, not tried again over the same text,
// which the windows then take. Only at a line's start: from the middle of a
// longer line, a line feed may stand where the step looks for one (lines of
// 200 symbols, taken at column 128, end just after 72 more), and the step
// would then take the line's ends one by one, so that the run never meets
// them and never finds the lines' length. The callables are inlined into
// the run, so that code compiled for an instruction set (a lambda with the
// kernel's target attribute) stays in the run's registers.
template <std::size_t text_size, std::size_t out_size>
struct vector_step {
  const std::uint8_t* retry_from;
  const std::uint8_t* run_from;

  // True if `step()` took the text at src: both pointers then move past it.
  template <class Applies, class Step>
  [[gnu::always_inline]] bool take(const std::uint8_t*& src, std::uint8_t*& dst, Applies applies,
                                   Step step) {
    if (src < retry_from || (src != run_from && src[-1] != '\n') || !applies()) return false;
    if (step()) {
      src += text_size;
      dst += out_size;
      return true;
    }
    retry_from = src + text_size;
    return false;
  }
};

// Line breaks and pads of a window, bit i for byte i.
struct vector_marks {
  std::uint64_t breaks, pads;
};

// ---- Lines of one length ----------------------------------------------------
//
// Text whose lines all hold the same number of symbols, at least a window's,
// and end in the same one or two break bytes, needs no search for its
// breaks: where each window's line end falls follows from the line length,
// so every load address is known ahead and no symbol goes through memory. A
// kernel's step over such lines blends each window that holds a line end
// from two loads, the second as many bytes on as the line end has, and
// checks the bytes at the line end to be the first one's; the alphabet test
// of the symbols finds any other byte, a shorter or longer line included.
// What follows is that step's part that no instruction set shapes: finding
// the shape, following it from window to window, checking its line ends.

struct line_shape {
  std::size_t width = 0;   // symbols per line; 0: not known
  std::size_t eol = 0;     // break bytes at each line end
  std::size_t column = 0;  // symbols of the current line before the place reached
  // The first line end's bytes as two bytes loaded from a line end, and the
  // bits of them that are its.
  std::uint16_t eol_bytes = 0, eol_mask = 0;
};

// The first line break in src[from, stop), or stop: the library's memchr,
// each break byte searched for only up to the first found, since a byte a
// step took a sixth of a 10 KB block's time.
inline std::size_t find_line_break(const std::uint8_t* src, std::size_t from, std::size_t stop) {
  for (const std::uint8_t b : B64_LINE_BREAKS) {
    if (from >= stop) break;
    const void* const at = std::memchr(src + from, b, stop - from);
    if (at != nullptr) stop = static_cast<std::size_t>(static_cast<const std::uint8_t*>(at) - src);
  }
  return from < stop ? stop : from;
}

// The shape of the lines at src, from the first two line ends within the
// next `look` bytes: width 0 if they are not two ends of the same length
// and line end, or the lines hold fewer than `min_width` symbols. Reads at
// most `look` + 3 bytes, and none past `end`.
template <std::size_t min_width, std::size_t look>
line_shape find_line_shape(const std::uint8_t* src, const std::uint8_t* end) {
  const std::size_t left = static_cast<std::size_t>(end - src);
  const auto line_end = [&](std::size_t from) {
    return find_line_break(src, from, left < look ? left : look);
  };
  const auto breaks_at = [&](std::size_t at) {
    std::size_t n = 0;
    while (at + n < left && n < 3 && b64_is_line_break(src[at + n])) ++n;
    return n;
  };
  const std::size_t first = line_end(0);
  const std::size_t eol = breaks_at(first);
  const std::size_t second = line_end(first + eol);
  const std::size_t width = second - (first + eol);
  if (eol == 0 || eol > 2 || second >= look || breaks_at(second) != eol || width < min_width ||
      first > width || std::memcmp(src + first, src + second, eol) != 0)
    return {};
  line_shape shape = {width, eol, width - first};
  std::memcpy(&shape.eol_bytes, src + first, sizeof shape.eol_bytes);
  std::memset(&shape.eol_mask, 0xFF, eol);
  shape.eol_bytes &= shape.eol_mask;
  return shape;
}

// Where a batch of windows over lines of one shape has got to: the text,
// the symbols before the next line end from there, and the bits of the
// line ends met that were not the first one's.
struct line_place {
  const std::uint8_t* src;
  std::size_t to_end;
  std::uint32_t ends_missed;
};

// The next window over lines, at `at.src`: the break bytes that it skips at
// its line end (0: the end lies past the window, or just at its end) and
// the symbols before that end. The window's symbols are its load merged,
// from `cut_at` on, with the load `gone` bytes on. Every window checks the
// next line end, in it or ahead, so that the check needs no branch.
struct line_window {
  std::size_t gone, cut_at;
  bool in_window;
};

template <std::size_t window_chars>
[[gnu::always_inline]] inline line_window next_line_window(const line_place& at,
                                                           const line_shape& shape) {
  const bool in_window = at.to_end <= window_chars;
  return {shape.eol & (0 - std::size_t{in_window}), at.to_end, in_window};
}

// The bits where the two bytes at `at` differ, in the shape's line end,
// from its first line end's; 0 where a line ends there as it should.
[[gnu::always_inline]] inline std::uint32_t line_end_missed(const std::uint8_t* at,
                                                            const line_shape& shape) {
  std::uint16_t two;
  std::memcpy(&two, at, sizeof two);
  return static_cast<std::uint32_t>((two & shape.eol_mask) ^ shape.eol_bytes);
}

// The same for a line end of `eol` bytes known when compiled, reading only
// those.
template <std::size_t eol>
[[gnu::always_inline]] inline std::uint32_t line_end_missed(const std::uint8_t* at,
                                                            std::uint16_t eol_bytes) {
  std::uint16_t bytes = 0;
  std::memcpy(&bytes, at, eol);
  return static_cast<std::uint32_t>(bytes ^ eol_bytes);
}

// Once the window's symbols are loaded: checks the line end next to it
// against the shape's first one, and moves `at` past the window, by a
// choice that GCC makes a branch, which lets the next window's loads start
// before this one's compare (long lines, few of whose windows hold a line
// end: the branch is predicted).
template <std::size_t window_chars>
[[gnu::always_inline]] inline void pass_line_window(line_place& at, const line_window& window,
                                                    const line_shape& shape) {
  at.ends_missed |= line_end_missed(at.src + window.cut_at, shape);
  const std::size_t before = window.cut_at - window_chars;
  at.src += window_chars + (window.in_window ? shape.eol : 0);
  at.to_end = window.in_window ? before + shape.width : before;
}

// A batch of `windows` windows over lines reads each window, up to two
// line-end bytes longer, and the two bytes at the line end after the last
// window's start: up to a line on.
template <std::size_t window_chars, std::size_t windows>
std::ptrdiff_t line_batch_reads(const line_shape& shape) {
  constexpr std::size_t longest = window_chars + 2;
  return static_cast<std::ptrdiff_t>((windows - 1) * longest +
                                     (shape.width > longest ? shape.width : longest) + 2);
}

// How far ahead a run looks for the shape of its lines: two line ends
// within it, so lines up to about 4000 symbols. Text whose line ends never
// keep to one length is searched once a run, and only up to its second
// line end.
inline constexpr std::size_t LINE_SHAPE_LOOK = 4096;

// The hook that finds the shape (meet_line_end): sought at the run's first
// line end, and again at the next one after lines of a shape were decoded,
// so that text whose shape changes keeps the step, while text that never
// keeps to one is searched once a run.
struct line_shape_hook {
  line_shape shape;
  bool sought = false;

  // `breaks`: the window's line breaks at src, by which text whose next
  // line end stands too close (every one, in hostile text) is refused
  // without a search.
  template <std::size_t min_width, std::size_t look>
  bool meet(const std::uint8_t* src, const std::uint8_t* end, std::uint64_t breaks) {
    if (sought) return false;
    sought = true;
    std::uint64_t after = breaks >> __builtin_ctzll(breaks) >> 1;  // past the first break
    after >>= after & 1;  // and a second, of a two-byte line end
    if (min_width < 64 && (after & ((std::uint64_t{1} << min_width) - 1)) != 0) return false;
    shape = find_line_shape<min_width, look>(src, end);
    return shape.width != 0;
  }
  // After the step over the shape's lines stopped: it took text, or none.
  void stopped(bool took) {
    shape.width = 0;
    sought = !took;
  }
};

// The run. `K` holds the kernel's tables and the state of its steps, and
// supplies (the concept vector_decoding below, which each kernel asserts of
// its struct) (all on pointers, so that no vector crosses into this code,
// which is built for no instruction set of its own; the kernel's run,
// which is, has them inlined):
//
//   WINDOW_CHARS, WINDOW_BYTES  a window, and what it stands for
//   WINDOW_READS   bytes of text that a window may read: the loop takes
//                  windows while at least this many are left, four more
//                  than the window so that a pad in it stands four bytes
//                  before the end, as the scalar steps that take it need
//   WINDOW_WRITES  bytes that decode_window writes
//   BATCH_WINDOWS, BATCH_WRITES  a batch, and the bytes decode_batch writes
//   marks(src)             the window's line breaks and pads
//   squeeze(to, src, drop) the window's bytes not marked in `drop`, in
//                          order, at `to`; returns how many; writes at most
//                          WINDOW_CHARS bytes
//   decode_window(src, dst)  a window of no line break and no pad, every
//                          byte by its own rule, to WINDOW_BYTES at dst
//   decode_batch(src, dst)   a batch decoded as if every byte were a symbol
//                          of the alphabet; true if they all were, so that
//                          dst holds their bytes
//   take_step(src, dst, end, room_end)  the kernel's steps, tried while
//                          nothing is held: true if one took text at src
//                          and moved both pointers past it
//   meet_line_end(src, end, breaks)  a hook at the first window of a run that
//                          holds a line break, nothing held (a kernel may
//                          ask for it again: line_shape_hook): true to try
//                          the steps again there, instead of squeezing
//
// Clean text is decoded in place, a batch at a time where it is symbols of
// the alphabet only, else window by window; a window with line breaks has
// them squeezed out and its symbols put after those held, which are decoded
// a batch at a time as soon as there are enough, so that lines of any
// length and either line end go at one speed. A pad ends the run: the
// symbols before it are decoded, up to three left open in the decoder as
// the scalar loop would have them, and the scalar steps take the pad's
// group. Moves `text_at` and `out_at` past what it did.
template <class K>
concept vector_decoding = requires(K& k, const K& ck, const std::uint8_t* src,
                                   const std::uint8_t*& src_at, std::uint8_t* dst,
                                   std::uint8_t*& dst_at, std::uint64_t drop) {
  requires std::same_as<decltype(K::WINDOW_CHARS), const std::size_t>;
  requires std::same_as<decltype(K::WINDOW_BYTES), const std::size_t>;
  requires std::same_as<decltype(K::WINDOW_READS), const std::ptrdiff_t>;
  requires std::same_as<decltype(K::WINDOW_WRITES), const std::ptrdiff_t>;
  requires std::same_as<decltype(K::BATCH_WINDOWS), const std::size_t>;
  requires std::same_as<decltype(K::BATCH_WRITES), const std::ptrdiff_t>;
  { ck.marks(src) } -> std::same_as<vector_marks>;
  { ck.squeeze(dst, src, drop) } -> std::same_as<std::size_t>;
  ck.decode_window(src, dst);
  { ck.decode_batch(src, dst) } -> std::same_as<bool>;
  { k.take_step(src_at, dst_at, src, src) } -> std::same_as<bool>;
  { k.meet_line_end(src, src, drop) } -> std::same_as<bool>;
};

template <vector_decoding K>
[[gnu::always_inline]] inline vector_stop vector_decode_run(K& k, b64_decoder& decoder,
                                                            const std::uint8_t*& text_at,
                                                            std::uint8_t*& out_at,
                                                            const std::uint8_t* end,
                                                            const std::uint8_t* room_end) {
  using u8 = std::uint8_t;
  constexpr std::size_t WINDOW_CHARS = K::WINDOW_CHARS, WINDOW_BYTES = K::WINDOW_BYTES;
  constexpr std::size_t BATCH_CHARS = K::BATCH_WINDOWS * WINDOW_CHARS;
  constexpr std::size_t BATCH_BYTES = K::BATCH_WINDOWS * WINDOW_BYTES;
  static_assert(WINDOW_CHARS <= 64, "a window's marks fit one word");
  static_assert(K::WINDOW_READS >= static_cast<std::ptrdiff_t>(WINDOW_CHARS) + 4);
  const u8* src = text_at;
  u8* dst = out_at;
  // Held symbols are decoded once a batch of them is there, which leaves
  // fewer than a window; the buffer has room for the window added last.
  alignas(64) u8 held[BATCH_CHARS + WINDOW_CHARS];
  std::size_t count = 0;  // symbols held
  // Clean batches are not tried again over text where one failed.
  const u8* batch_retry_from = src;
  vector_stop stop = vector_stop::near_end;
  while (end - src >= K::WINDOW_READS) {
    if (count == 0 && k.take_step(src, dst, end, room_end)) continue;
    const vector_marks marks = k.marks(src);
    const auto batch_fits = [&] {
      return end - src >= static_cast<std::ptrdiff_t>(BATCH_CHARS) + K::WINDOW_READS &&
             room_end - dst >= K::BATCH_WRITES;
    };
    // Batch after batch from a clean window, with no step tried between
    // them: clean text holds no line feed that a step could take.
    if ((count | marks.breaks | marks.pads) == 0 && src >= batch_retry_from && batch_fits()) {
      const u8* const from = src;
      while (k.decode_batch(src, dst)) {
        src += BATCH_CHARS;
        dst += BATCH_BYTES;
        if (!batch_fits()) break;
      }
      if (batch_fits()) batch_retry_from = src + BATCH_CHARS;  // the windows take it
      if (src != from) continue;
    }
    if (marks.pads != 0) {
      const unsigned pad_at = static_cast<unsigned>(__builtin_ctzll(marks.pads));
      count += k.squeeze(held + count, src, marks.breaks | ~std::uint64_t{0} << pad_at);
      src += pad_at;
      stop = vector_stop::break_or_pad;
      break;
    }
    if ((marks.breaks | count) == 0) {
      if (room_end - dst < K::WINDOW_WRITES) break;
      k.decode_window(src, dst);
      src += WINDOW_CHARS;
      dst += WINDOW_BYTES;
      continue;
    }
    if (count == 0 && k.meet_line_end(src, end, marks.breaks)) continue;
    count += k.squeeze(held + count, src, marks.breaks);
    src += WINDOW_CHARS;
    if (count >= BATCH_CHARS) {
      if (room_end - dst < K::BATCH_WRITES) break;  // the end below decodes what it can
      if (!k.decode_batch(held, dst))
        for (std::size_t w = 0; w < K::BATCH_WINDOWS; ++w)
          k.decode_window(held + w * WINDOW_CHARS, dst + w * WINDOW_BYTES);
      dst += BATCH_BYTES;
      count -= BATCH_CHARS;
      std::memcpy(held, held + BATCH_CHARS, WINDOW_CHARS);
    }
  }
  // The end of a run: the whole windows held while the room allows, then
  // the scalar loop over the rest, which leaves the symbols of an
  // unfinished group in the decoder.
  std::size_t done = 0;
  for (; count - done >= WINDOW_CHARS && room_end - dst >= K::WINDOW_WRITES; done += WINDOW_CHARS) {
    k.decode_window(held + done, dst);
    dst += WINDOW_BYTES;
  }
  // A kernel that can decode the whole groups of a part of a window (in one
  // masked load) takes them too where the text runs short: with windows of
  // 64, up to 63 symbols went to the scalar loop there. Not at a pad, where
  // hostile text ends a run every few symbols and the scalar loop is
  // quicker over so few.
  if constexpr (requires { k.decode_groups(held, count, dst); }) {
    const std::size_t groups = (count - done) / 4;
    if (groups != 0 && stop == vector_stop::near_end && room_end - dst >= K::WINDOW_WRITES) {
      k.decode_groups(held + done, groups * 4, dst);
      done += groups * 4;
      dst += groups * 3;
    }
  }
  // With nothing held, a kernel that can may take the whole groups of the
  // text's last bytes too, fewer than a window's reads, before the scalar
  // loop gets the rest.
  if constexpr (requires { k.decode_text_end(src, end, dst, room_end); }) {
    if (stop == vector_stop::near_end && count == done) k.decode_text_end(src, end, dst, room_end);
  }
  text_at = src;
  out_at = dst + scalar::decode_block(decoder, {held + done, count - done}, dst);
  return stop;
}
