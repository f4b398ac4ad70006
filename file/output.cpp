// The ordered output (output.h): where pieces end, and the pieces cut from
// the ring's slots, each written with one call.
#include "file/output.h"

#include <sys/uio.h>
#include <unistd.h>

#include "io/write_all.h"

namespace {

// Pieces end on multiples of this in an output that has offsets. ext4 and
// xfs keep a file's cache in folios as large as a write's offset and length
// are aligned to, and each folio costs the same whatever its size: pieces
// of whole blocks, aligned to nothing, made a file of many small folios and
// its writes 1.3-1.8 times slower than writes ending on 128 KiB. Larger
// boundaries measured no better there; on a tmpfs of 4 KiB pages any
// boundary is as good as none, and costs nothing, since no byte is copied.
constexpr std::size_t WRITE_BOUNDARY = std::size_t{128} << 10;

// An output that asks for larger writes (st_blksize) has its pieces end on
// those, up to this: a tmpfs of 2 MiB pages asks for 2 MiB, and a write that
// fills a whole page saves the kernel zeroing it first.
constexpr std::size_t MAX_WRITE_BOUNDARY = std::size_t{2} << 20;

// The ring's room: a piece of the largest boundary and three blocks.
constexpr std::size_t RING_SIZE = MAX_WRITE_BOUNDARY + 3 * OUT_BLOCK;
static_assert(RING_SLOTS * OUT_BLOCK <= RING_SIZE);
static_assert(RING_SIZE / b64_decoded_room(B64_FILE_BLOCK) <= MAX_SLOTS);

// Fixed, like the input's block: memory stays the same whatever the size,
// and only the slots a run uses are ever touched.
alignas(4096) std::uint8_t ring[RING_SIZE];

std::uint8_t* slot(const output& o, std::size_t block) {
  return ring + (block % o.slots) * o.stride;
}

// ---- The choice ---------------------------------------------------------------

// Where pieces end: nowhere in an output without offsets (a pipe, a
// socket, a terminal), else on the output's own preferred write size where
// that is a larger power of two, up to MAX_WRITE_BOUNDARY, else on
// WRITE_BOUNDARY.
std::size_t write_boundary(const streams& s) {
  if (s.out_at < 0) return 0;
  const std::size_t asked = s.out_io_size;
  const bool power_of_2 = (asked & (asked - 1)) == 0;
  if (asked > WRITE_BOUNDARY && asked <= MAX_WRITE_BOUNDARY && power_of_2) return asked;
  return WRITE_BOUNDARY;
}

// ---- Pieces ----------------------------------------------------------------

// Writes the turns from o.first (of which o.partial bytes are written) up
// to `upto`: all of their bytes where `all`, else those up to the last
// boundary in them, if there is one. A ring whose every slot is taken is
// written whole, boundary or not, so that a slot is free for the next turn.
// o.first moves past the turns written whole. False, with errno set, if the
// write failed.
bool write_piece(output& o, std::size_t upto, bool all) {
  std::size_t& first = o.first;
  iovec parts[MAX_SLOTS];
  int count = 0;
  std::size_t total = 0;
  for (std::size_t b = first; b < upto; ++b, ++count) {
    const std::size_t from = b == first ? o.partial : 0;
    parts[count] = {slot(o, b) + from, o.lengths[b % o.slots] - from};
    total += parts[count].iov_len;
  }
  std::size_t len = total;
  if (!all && o.boundary != 0 && upto - first < o.slots) {
    const auto past = static_cast<std::size_t>((o.at + static_cast<off_t>(total)) %
                                               static_cast<off_t>(o.boundary));
    len = past < total ? total - past : 0;
  }
  // The piece is the parts' first len bytes.
  std::size_t left = len;
  int used = 0;
  for (; used < count && left > parts[used].iov_len; ++used) left -= parts[used].iov_len;
  if (used < count) parts[used++].iov_len = left;
  if (len > 0 && !write_all(o.fd, parts, used)) return false;
  o.at += static_cast<off_t>(len);
  std::size_t done = o.partial + len;
  for (; first < upto && done >= o.lengths[first % o.slots]; ++first)
    done -= o.lengths[first % o.slots];
  o.partial = done;
  return true;
}

}  // namespace

void output_open(output& o, const streams& s, bool decoding) {
  o = {};
  o.fd = s.out;
  o.empty_first = s.empty_once_started;
  o.boundary = write_boundary(s);
  o.at = s.out_at;
  o.stride = decoding ? b64_decoded_room(B64_FILE_BLOCK) : b64_encoded_size(B64_FILE_BLOCK);
  // A piece's turns, the one after them and one to spare.
  o.slots =
      std::clamp((o.boundary + o.stride - 1) / o.stride + 2, RING_SLOTS, RING_SIZE / o.stride);
}

std::uint8_t* output_room(const output& o, std::size_t turn) { return slot(o, turn); }

b64_result output_write(output& o, std::size_t turn, std::size_t len, bool all) {
  if (turn == 0 && o.empty_first && ftruncate(o.fd, 0) != 0)
    return failed(b64_failure::empty_output);
  o.lengths[turn % o.slots] = len;
  if (!write_piece(o, turn + 1, all)) return failed(b64_failure::write_output);
  return OK;
}
