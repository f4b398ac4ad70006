// The emulator's own AVX-512 instructions against scalar references: the
// instructions that the vector kernels use or are likely to, on random
// vectors and on masks of every shape (none, all, prefixes, single lanes,
// random). Run in the emulated guest before the kernel tests, so that a
// kernel case that fails there is known to be the kernel's fault or the
// emulator's.
//
// Bochs 2.7 is known to get three of them wrong, and their cases are kept
// apart: VPCOMPRESSB/W with every mask bit set give zero in a register and
// store nothing to memory (fixed after 2.7); VPEXPANDB from memory is
// wrong for a mask that is not a prefix; VPMULTISHIFTQB applies a mask
// other than all ones by quadword (mask bits 0 to 7), not by byte. Those
// cases print "known" when wrong and "right" otherwise; every other case
// prints "ok" or "FAIL", and any FAIL makes the exit status 1.
//
// Output, one line a case: STATUS NAME[: what differed].

// GCC 12's plain forms of some intrinsics start from a vector it calls
// uninitialised, and warns where they are inlined.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

// Each instruction set of the checks; lzcnt besides the kernels' own.
#define AVX512_SETS "avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,lzcnt,popcnt"
#define AVX512 __attribute__((target(AVX512_SETS)))

namespace {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u64 = std::uint64_t;
using lanes = std::array<u8, 64>;

constexpr int ROUNDS = 400;

std::mt19937_64 rng(2027);

lanes random_lanes() {
  lanes v;
  for (std::size_t i = 0; i < 64; i += 8) {
    const u64 r = rng();
    std::memcpy(&v[i], &r, 8);
  }
  return v;
}

bool is_prefix(u64 m) { return (m & (m + 1)) == 0; }

// Masks of every shape: none, all, every prefix, every single lane, every
// suffix, then random ones of every density.
std::vector<u64> masks() {
  std::vector<u64> m = {0, ~u64{0}};
  for (unsigned i = 0; i < 64; ++i) {
    m.push_back((u64{1} << i) - 1);
    m.push_back(u64{1} << i);
    m.push_back(~u64{0} << i);
  }
  for (int i = 0; i < ROUNDS; ++i) {
    u64 r = rng();
    if (i % 3 == 1) r &= rng();
    if (i % 3 == 2) r |= rng();
    m.push_back(r);
  }
  return m;
}
const std::vector<u64> MASKS = masks();

// ---- Reporting ------------------------------------------------------------------

int failures = 0;

// Where a case's first difference is described, empty if there was none.
char difference[160];

bool differ(const lanes& got, const lanes& want, u64 mask, std::size_t width = 64) {
  for (std::size_t i = 0; i < width; ++i) {
    if (got[i] != want[i]) {
      std::snprintf(difference, sizeof difference,
                    "mask %016llx: byte %zu is %02x, the reference %02x",
                    static_cast<unsigned long long>(mask), i, got[i], want[i]);
      return true;
    }
  }
  return false;
}

bool differ_u64(u64 got, u64 want, u64 input) {
  if (got == want) return false;
  std::snprintf(difference, sizeof difference, "input %016llx: %016llx, the reference %016llx",
                static_cast<unsigned long long>(input), static_cast<unsigned long long>(got),
                static_cast<unsigned long long>(want));
  return true;
}

// A case that must be right.
void expect(const char* name, bool (*run)()) {
  difference[0] = '\0';
  if (run()) {
    std::printf("FAIL   %s: %s\n", name, difference);
    ++failures;
  } else {
    std::printf("ok     %s\n", name);
  }
  std::fflush(stdout);
}

// A case that Bochs 2.7 is known to get wrong: reported, never failed.
void known(const char* name, const char* fault, bool (*run)()) {
  difference[0] = '\0';
  if (run())
    std::printf("known  %s: %s (%s)\n", name, fault, difference);
  else
    std::printf("right  %s: this emulator does not have the fault \"%s\"\n", name, fault);
  std::fflush(stdout);
}

// ---- Vector helpers --------------------------------------------------------------

AVX512 __m512i load(const lanes& v) { return _mm512_loadu_si512(v.data()); }
AVX512 lanes store(__m512i x) {
  lanes v;
  _mm512_storeu_si512(v.data(), x);
  return v;
}

lanes merged(const lanes& computed, const lanes& src, u64 mask, bool zero) {
  lanes v;
  for (std::size_t i = 0; i < 64; ++i)
    v[i] = (mask >> i & 1) ? computed[i] : (zero ? u8{0} : src[i]);
  return v;
}

// ---- Permutes and arithmetic -------------------------------------------------------

AVX512 bool vpermb() {
  for (const u64 m : MASKS) {
    const lanes idx = random_lanes(), table = random_lanes(), src = random_lanes();
    lanes want;
    for (std::size_t i = 0; i < 64; ++i) want[i] = table[idx[i] & 63];
    if (differ(store(_mm512_permutexvar_epi8(load(idx), load(table))), want, ~u64{0})) return true;
    if (differ(store(_mm512_maskz_permutexvar_epi8(m, load(idx), load(table))),
               merged(want, src, m, true), m))
      return true;
    if (differ(store(_mm512_mask_permutexvar_epi8(load(src), m, load(idx), load(table))),
               merged(want, src, m, false), m))
      return true;
  }
  return false;
}

AVX512 bool vpermi2b() {
  for (const u64 m : MASKS) {
    const lanes idx = random_lanes(), a = random_lanes(), b = random_lanes();
    lanes want;
    for (std::size_t i = 0; i < 64; ++i) want[i] = (idx[i] & 64) ? b[idx[i] & 63] : a[idx[i] & 63];
    if (differ(store(_mm512_permutex2var_epi8(load(a), load(idx), load(b))), want, ~u64{0}))
      return true;
    if (differ(store(_mm512_maskz_permutex2var_epi8(m, load(a), load(idx), load(b))),
               merged(want, a, m, true), m))
      return true;
  }
  return false;
}

lanes multishifted(const lanes& control, const lanes& data) {
  lanes want;
  for (std::size_t q = 0; q < 8; ++q) {
    u64 word;
    std::memcpy(&word, &data[8 * q], 8);
    for (std::size_t j = 0; j < 8; ++j) {
      const unsigned shift = control[8 * q + j] & 63;
      want[8 * q + j] = static_cast<u8>((word >> shift) | (shift ? word << (64 - shift) : 0));
    }
  }
  return want;
}

// WHICH: the plain form and the full mask (0), or every other mask (1).
template <int WHICH>
AVX512 bool vpmultishiftqb() {
  for (const u64 m : MASKS) {
    const lanes control = random_lanes(), data = random_lanes(), src = random_lanes();
    const lanes want = multishifted(control, data);
    if (WHICH == 0) {
      if (differ(store(_mm512_multishift_epi64_epi8(load(control), load(data))), want, ~u64{0}) ||
          differ(store(_mm512_maskz_multishift_epi64_epi8(~u64{0}, load(control), load(data))),
                 want, ~u64{0}))
        return true;
      continue;
    }
    if (m == ~u64{0}) continue;
    if (differ(store(_mm512_maskz_multishift_epi64_epi8(m, load(control), load(data))),
               merged(want, src, m, true), m) ||
        differ(store(_mm512_mask_multishift_epi64_epi8(load(src), m, load(control), load(data))),
               merged(want, src, m, false), m)) {
      // Whether the lanes were masked by quadword with mask bits 0 to 7.
      u64 by_quadword = 0;
      for (unsigned i = 0; i < 64; ++i) by_quadword |= (m >> (i / 8) & 1) << i;
      const lanes got = store(_mm512_maskz_multishift_epi64_epi8(m, load(control), load(data)));
      if (got == merged(want, src, by_quadword, true))
        std::strncat(difference, ", masked by quadword",
                     sizeof difference - std::strlen(difference) - 1);
      return true;
    }
  }
  return false;
}

AVX512 bool vpmaddubsw_vpmaddwd() {
  for (int round = 0; round < ROUNDS; ++round) {
    const lanes a = random_lanes(), b = random_lanes();
    lanes want_ub, want_wd;
    for (std::size_t w = 0; w < 32; ++w) {
      int sum = a[2 * w] * static_cast<std::int8_t>(b[2 * w]) +
                a[2 * w + 1] * static_cast<std::int8_t>(b[2 * w + 1]);
      sum = sum > 32767 ? 32767 : sum < -32768 ? -32768 : sum;
      const auto s = static_cast<u16>(sum);
      std::memcpy(&want_ub[2 * w], &s, 2);
    }
    for (std::size_t d = 0; d < 16; ++d) {
      std::int16_t x[2], y[2];
      std::memcpy(x, &a[4 * d], 4);
      std::memcpy(y, &b[4 * d], 4);
      // Wraps only for -32768 * -32768 twice, as the instruction does.
      const auto sum =
          static_cast<std::uint32_t>(std::int64_t{x[0]} * y[0] + std::int64_t{x[1]} * y[1]);
      std::memcpy(&want_wd[4 * d], &sum, 4);
    }
    if (differ(store(_mm512_maddubs_epi16(load(a), load(b))), want_ub, ~u64{0})) return true;
    if (differ(store(_mm512_madd_epi16(load(a), load(b))), want_wd, ~u64{0})) return true;
  }
  return false;
}

template <int IMM>
AVX512 bool ternlog_one() {
  for (int round = 0; round < ROUNDS / 4; ++round) {
    const lanes a = random_lanes(), b = random_lanes(), c = random_lanes();
    lanes want;
    for (std::size_t i = 0; i < 64; ++i) {
      u8 r = 0;
      for (unsigned bit = 0; bit < 8; ++bit) {
        const unsigned index =
            ((a[i] >> bit & 1) << 2) | ((b[i] >> bit & 1) << 1) | (c[i] >> bit & 1);
        r = static_cast<u8>(r | ((IMM >> index & 1) << bit));
      }
      want[i] = r;
    }
    if (differ(store(_mm512_ternarylogic_epi64(load(a), load(b), load(c), IMM)), want, ~u64{0}))
      return true;
    if (differ(store(_mm512_ternarylogic_epi32(load(a), load(b), load(c), IMM)), want, ~u64{0}))
      return true;
  }
  return false;
}

bool vpternlog() {
  return ternlog_one<0xFE>() || ternlog_one<0x96>() || ternlog_one<0xE8>() || ternlog_one<0xCA>() ||
         ternlog_one<0x80>() || ternlog_one<0x01>() || ternlog_one<0x6B>();
}

AVX512 bool vpshufb() {
  for (int round = 0; round < ROUNDS; ++round) {
    const lanes idx = random_lanes(), table = random_lanes();
    lanes want;
    for (std::size_t i = 0; i < 64; ++i)
      want[i] = (idx[i] & 0x80) ? u8{0} : table[(i & ~std::size_t{15}) + (idx[i] & 15)];
    if (differ(store(_mm512_shuffle_epi8(load(table), load(idx))), want, ~u64{0})) return true;
  }
  return false;
}

AVX512 bool valign() {
  for (int round = 0; round < ROUNDS; ++round) {
    const lanes a = random_lanes(), b = random_lanes();
    lanes want_q, want_b;
    // valignq by 3 quadwords: the concatenation a:b shifted right.
    for (std::size_t i = 0; i < 64; ++i) want_q[i] = i + 24 < 64 ? b[i + 24] : a[i + 24 - 64];
    // vpalignr by 5 within each 128-bit lane.
    for (std::size_t i = 0; i < 64; ++i) {
      const std::size_t lane = i & ~std::size_t{15}, j = (i & 15) + 5;
      want_b[i] = j < 16 ? b[lane + j] : a[lane + j - 16];
    }
    if (differ(store(_mm512_alignr_epi64(load(a), load(b), 3)), want_q, ~u64{0})) return true;
    if (differ(store(_mm512_alignr_epi8(load(a), load(b), 5)), want_b, ~u64{0})) return true;
  }
  return false;
}

// ---- Masks from vectors --------------------------------------------------------------

AVX512 bool byte_masks() {
  for (int round = 0; round < ROUNDS; ++round) {
    lanes a = random_lanes(), b = random_lanes();
    // Equal lanes and the breaks and pads that the decoders look for.
    for (std::size_t i = 0; i < 64; i += 1 + (rng() % 5)) a[i] = b[i];
    for (std::size_t i = 0; i < 64; i += 1 + (rng() % 7)) a[i] = "\n\r="[rng() % 3];
    u64 eq = 0, lt = 0, gt = 0, test = 0, sign = 0, lf = 0;
    for (unsigned i = 0; i < 64; ++i) {
      eq |= u64{a[i] == b[i]} << i;
      lt |= u64{a[i] < b[i]} << i;
      gt |= u64{static_cast<std::int8_t>(a[i]) > static_cast<std::int8_t>(b[i])} << i;
      test |= u64{(a[i] & b[i]) != 0} << i;
      sign |= u64{a[i]} >> 7 << i;
      lf |= u64{a[i] == '\n'} << i;
    }
    if (differ_u64(_mm512_cmpeq_epi8_mask(load(a), load(b)), eq, round)) return true;
    if (differ_u64(_mm512_cmplt_epu8_mask(load(a), load(b)), lt, round)) return true;
    if (differ_u64(_mm512_cmpgt_epi8_mask(load(a), load(b)), gt, round)) return true;
    if (differ_u64(_mm512_test_epi8_mask(load(a), load(b)), test, round)) return true;
    if (differ_u64(_mm512_movepi8_mask(load(a)), sign, round)) return true;
    if (differ_u64(_mm512_cmpeq_epi8_mask(load(a), _mm512_set1_epi8('\n')), lf, round)) return true;
    lanes spread;
    for (unsigned i = 0; i < 64; ++i) spread[i] = (lt >> i & 1) ? 0xFF : 0;
    if (differ(store(_mm512_movm_epi8(lt)), spread, lt)) return true;
  }
  return false;
}

AVX512 bool mask_registers() {
  for (const u64 m : MASKS) {
    const u64 n = rng();
    const __mmask64 km = _cvtu64_mask64(m), kn = _cvtu64_mask64(n);
    if (differ_u64(_cvtmask64_u64(_kand_mask64(km, kn)), m & n, m)) return true;
    if (differ_u64(_cvtmask64_u64(_kor_mask64(km, kn)), m | n, m)) return true;
    if (differ_u64(_cvtmask64_u64(_kandn_mask64(km, kn)), ~m & n, m)) return true;
    if (differ_u64(_cvtmask64_u64(_kxor_mask64(km, kn)), m ^ n, m)) return true;
    if (differ_u64(_cvtmask64_u64(_kshiftli_mask64(km, 7)), m << 7, m)) return true;
    if (differ_u64(_cvtmask64_u64(_kshiftri_mask64(km, 13)), m >> 13, m)) return true;
    if (differ_u64(_cvtmask64_u64(_kadd_mask64(km, kn)), m + n, m)) return true;
    if (differ_u64(_kortestz_mask64_u8(km, kn), (m | n) == 0, m)) return true;
    if (differ_u64(_kortestc_mask64_u8(km, kn), (m | n) == ~u64{0}, m)) return true;
  }
  return false;
}

// The scalar instructions that turn masks into counts and positions.
AVX512 bool bit_instructions() {
  for (const u64 m : MASKS) {
    const u64 sel = rng();
    u64 pext = 0, pdep = 0;
    for (unsigned i = 0, k = 0; i < 64; ++i) {
      if (sel >> i & 1) {
        pext |= (m >> i & 1) << k;
        pdep |= (m >> k & 1) << i;
        ++k;
      }
    }
    unsigned tz = 64, lz = 64, pop = 0;
    for (unsigned i = 0; i < 64; ++i) pop += m >> i & 1;
    for (unsigned i = 0; i < 64; ++i)
      if (m >> i & 1) {
        tz = i;
        break;
      }
    for (unsigned i = 0; i < 64; ++i)
      if (m >> (63 - i) & 1) {
        lz = i;
        break;
      }
    if (differ_u64(_tzcnt_u64(m), tz, m)) return true;
    if (differ_u64(_lzcnt_u64(m), lz, m)) return true;
    if (differ_u64(static_cast<u64>(_mm_popcnt_u64(m)), pop, m)) return true;
    if (differ_u64(_blsr_u64(m), m & (m - 1), m)) return true;
    if (differ_u64(_bzhi_u64(m, static_cast<unsigned>(sel % 70)),
                   sel % 70 >= 64 ? m : m & ((u64{1} << (sel % 70)) - 1), m))
      return true;
    if (differ_u64(_pext_u64(m, sel), pext, m)) return true;
    if (differ_u64(_pdep_u64(m, sel), pdep, m)) return true;
  }
  return false;
}

// ---- Masked loads and stores, at the end of readable memory -----------------------

sigjmp_buf fault_jump;
void on_fault(int) { siglongjmp(fault_jump, 1); }

// Two pages, the second unreadable: a masked load or store that ends at the
// first page's end must neither fault nor touch the lanes it leaves out.
AVX512 bool masked_moves() {
  const long page = sysconf(_SC_PAGESIZE);
  auto* area = static_cast<u8*>(
      mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (area == MAP_FAILED || mprotect(area + page, page, PROT_NONE) != 0) {
    std::snprintf(difference, sizeof difference, "no guard page");
    return true;
  }
  struct sigaction act = {}, old = {};
  act.sa_handler = on_fault;
  sigaction(SIGSEGV, &act, &old);
  bool wrong = false;
  for (std::size_t n = 0; n <= 64 && !wrong; ++n) {
    const u64 m = n == 64 ? ~u64{0} : (u64{1} << n) - 1;
    u8* at = area + page - n;  // n readable bytes, then the guard page
    const lanes bytes = random_lanes(), src = random_lanes();
    std::memcpy(at, bytes.data(), n);
    if (sigsetjmp(fault_jump, 1) != 0) {
      std::snprintf(difference, sizeof difference, "a masked move of %zu lanes faulted", n);
      wrong = true;
      break;
    }
    lanes want = merged(bytes, src, m, true);
    wrong =
        differ(store(_mm512_maskz_loadu_epi8(m, at)), want, m) ||
        differ(store(_mm512_mask_loadu_epi8(load(src), m, at)), merged(bytes, src, m, false), m);
    const lanes out = random_lanes();
    _mm512_mask_storeu_epi8(at, m, load(out));
    lanes stored = src;
    std::memcpy(stored.data(), at, n);
    wrong = wrong || differ(stored, merged(out, src, m, false), m);
    // A random mask over readable memory keeps the bytes it leaves out.
    const u64 r = rng();
    lanes before = random_lanes();
    std::memcpy(area, before.data(), 64);
    _mm512_mask_storeu_epi8(area, r, load(out));
    lanes after;
    std::memcpy(after.data(), area, 64);
    wrong = wrong || differ(after, merged(out, before, r, false), r);
  }
  sigaction(SIGSEGV, &old, nullptr);
  munmap(area, 2 * page);
  return wrong;
}

// ---- Compress and expand ---------------------------------------------------------------

lanes compressed(const lanes& v, u64 m, const lanes& src, bool zero) {
  lanes out = zero ? lanes{} : src;
  std::size_t k = 0;
  for (std::size_t i = 0; i < 64; ++i)
    if (m >> i & 1) out[k++] = v[i];
  return out;
}

lanes expanded(const lanes& v, u64 m, const lanes& src, bool zero) {
  lanes out = zero ? lanes{} : src;
  std::size_t k = 0;
  for (std::size_t i = 0; i < 64; ++i)
    if (m >> i & 1) out[i] = v[k++];
  return out;
}

// WHICH: every mask but the full one (0), or the full one only (1).
template <int WHICH>
AVX512 bool vpcompressb_register() {
  for (const u64 m : MASKS) {
    if ((m == ~u64{0}) != (WHICH == 1)) continue;
    const lanes v = random_lanes(), src = random_lanes();
    if (differ(store(_mm512_maskz_compress_epi8(m, load(v))), compressed(v, m, src, true), m))
      return true;
    if (differ(store(_mm512_mask_compress_epi8(load(src), m, load(v))),
               compressed(v, m, src, false), m))
      return true;
  }
  return false;
}

template <int WHICH>
AVX512 bool vpcompressb_memory() {
  for (const u64 m : MASKS) {
    if ((m == ~u64{0}) != (WHICH == 1)) continue;
    const lanes v = random_lanes(), src = random_lanes();
    lanes out = src;
    _mm512_mask_compressstoreu_epi8(out.data(), m, load(v));
    // Only as many bytes as the mask has set are stored.
    lanes want = src;
    std::size_t k = 0;
    for (std::size_t i = 0; i < 64; ++i)
      if (m >> i & 1) want[k++] = v[i];
    if (differ(out, want, m)) return true;
  }
  return false;
}

template <int WHICH>
AVX512 bool vpcompressw() {
  for (const u64 m64 : MASKS) {
    const auto m = static_cast<std::uint32_t>(m64 ^ (m64 >> 32));
    if ((m == ~std::uint32_t{0}) != (WHICH == 1)) continue;
    const lanes v = random_lanes(), src = random_lanes();
    lanes want = src;
    std::size_t k = 0;
    for (std::size_t i = 0; i < 32; ++i)
      if (m >> i & 1) {
        want[2 * k] = v[2 * i];
        want[2 * k + 1] = v[2 * i + 1];
        ++k;
      }
    lanes in_memory = src;
    _mm512_mask_compressstoreu_epi16(in_memory.data(), m, load(v));
    if (differ(in_memory, want, m)) return true;
    for (std::size_t i = 2 * k; i < 64; ++i) want[i] = 0;
    if (differ(store(_mm512_maskz_compress_epi16(m, load(v))), want, m)) return true;
  }
  return false;
}

AVX512 bool vpexpandb_register() {
  for (const u64 m : MASKS) {
    const lanes v = random_lanes(), src = random_lanes();
    if (differ(store(_mm512_maskz_expand_epi8(m, load(v))), expanded(v, m, src, true), m))
      return true;
    if (differ(store(_mm512_mask_expand_epi8(load(src), m, load(v))), expanded(v, m, src, false),
               m))
      return true;
  }
  return false;
}

// WHICH: prefix masks (0) or the others (1).
template <int WHICH>
AVX512 bool vpexpandb_memory() {
  for (const u64 m : MASKS) {
    if (is_prefix(m) != (WHICH == 0)) continue;
    const lanes v = random_lanes(), src = random_lanes();
    if (differ(store(_mm512_maskz_expandloadu_epi8(m, v.data())), expanded(v, m, src, true), m))
      return true;
    if (differ(store(_mm512_mask_expandloadu_epi8(load(src), m, v.data())),
               expanded(v, m, src, false), m))
      return true;
  }
  return false;
}

}  // namespace

int main() {
  __builtin_cpu_init();
  if (!(__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
        __builtin_cpu_supports("avx512vbmi2"))) {
    std::puts("FAIL   the processor does not report AVX-512 F, BW, VL, VBMI and VBMI2");
    return 1;
  }
  expect("vpermb, plain, masked and zero-masked", vpermb);
  expect("vpermi2b", vpermi2b);
  expect("vpmultishiftqb, plain and with the full mask", vpmultishiftqb<0>);
  expect("vpmaddubsw and vpmaddwd", vpmaddubsw_vpmaddwd);
  expect("vpternlogd and vpternlogq, several functions", vpternlog);
  expect("vpshufb", vpshufb);
  expect("valignq and vpalignr", valign);
  expect("vpcmpb, vpcmpub, vptestmb, vpmovb2m and vpmovm2b", byte_masks);
  expect("mask register logic, shifts, kaddq and kortestq", mask_registers);
  expect("tzcnt, lzcnt, popcnt, blsr, bzhi, pext and pdep", bit_instructions);
  expect("vmovdqu8 masked loads and stores ending at unreadable memory", masked_moves);
  expect("vpcompressb to a register, every mask but the full one", vpcompressb_register<0>);
  expect("vpcompressb to memory, every mask but the full one", vpcompressb_memory<0>);
  expect("vpcompressw, every mask but the full one", vpcompressw<0>);
  expect("vpexpandb from a register", vpexpandb_register);
  expect("vpexpandb from memory, prefix masks", vpexpandb_memory<0>);
  const char* full = "every mask bit set: zero in a register, nothing stored to memory";
  known("vpcompressb to a register, the full mask", full, vpcompressb_register<1>);
  known("vpcompressb to memory, the full mask", full, vpcompressb_memory<1>);
  known("vpcompressw, the full mask", full, vpcompressw<1>);
  known("vpexpandb from memory, masks that are not a prefix", "wrong for masks not a prefix",
        vpexpandb_memory<1>);
  known("vpmultishiftqb, masks but the full one", "the mask applied by quadword",
        vpmultishiftqb<1>);
  std::printf("instructions: %s\n", failures == 0 ? "all trusted cases right" : "FAILED");
  return failures == 0 ? 0 : 1;
}
