// Two implementations of one register update. Slicing-by-8 runs anywhere:
// table k holds the CRC of byte n followed by k zero bytes, so eight table
// look-ups fold eight bytes into the register at once (table 0 is the usual
// byte-wise table; the compiler computes the tables). Where the CPU has a
// carry-less multiply (PCLMULQDQ), long inputs are folded 64 bytes at a time
// instead, several times faster, and where it also has the 256-bit form
// (VPCLMULQDQ with AVX2), inputs of a few hundred bytes and more are folded
// 128 bytes at a time. The choice is made once, at run time, so the library
// still runs on CPUs without these instructions.
#include "storage/crc32.h"

#include <atomic>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define QN_CRC32_FOLDING 1
#include <immintrin.h>
#endif

namespace qn {
namespace {

const uint32_t kPolynomial = 0xEDB88320u;

struct CrcTables {
  uint32_t slice[8][256];
};

constexpr CrcTables BuildTables() {
  CrcTables tables{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int bit = 0; bit < 8; ++bit)
      c = (c & 1) ? kPolynomial ^ (c >> 1) : c >> 1;
    tables.slice[0][n] = c;
  }
  for (uint32_t n = 0; n < 256; ++n) {
    for (int k = 1; k < 8; ++k) {
      uint32_t previous = tables.slice[k - 1][n];
      tables.slice[k][n] = (previous >> 8) ^ tables.slice[0][previous & 0xFF];
    }
  }
  return tables;
}

constexpr CrcTables kTables = BuildTables();

// Little-endian 32-bit load; compilers turn it into one move on x86.
inline uint32_t Load32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline uint32_t FoldEight(uint32_t crc, const uint8_t* p) {
  const auto& t = kTables.slice;
  uint32_t low = Load32(p) ^ crc;
  uint32_t high = Load32(p + 4);
  return t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
         t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^
         t[0][high >> 24];
}

uint32_t UpdateSliced(uint32_t crc, const uint8_t* data, std::size_t length) {
  while (length >= 8) {
    crc = FoldEight(crc, data);
    data += 8;
    length -= 8;
  }
  return UpdateCrc32Bytewise(crc, data, length);
}

#ifdef QN_CRC32_FOLDING

// Folding constants. The register is a polynomial of degree < 32 in reflected
// bit order (bit 0 holds x^31). Multiplying a 64-bit lane by x^n mod P moves
// it n bits further along the message, so each fold step multiplies the two
// lanes of a 128-bit block by the two constants for its distance and adds
// them to the block that distance ahead. A constant for distance n is
// reflect32(x^n mod P) << 1: reflected to match the data, shifted by one
// because the product of two reflected values comes out one bit short. The
// upper lane, 64 bits further on, takes x^(n-32) mod P, the lower lane
// x^(n+32) mod P. The wide path keeps four 256-bit accumulators of two
// blocks each, so each block travels 4*256 = 1024 bits per step; merging the
// accumulators, and folding single 32-byte chunks, moves a block 256 bits.
// P is 0x104C11DB7 in normal bit order; the values are derived below and
// checked against the literals.
const uint64_t kNormalPolynomial = 0x104C11DB7u;

constexpr uint64_t Reflect(uint64_t value, int bits) {
  uint64_t result = 0;
  for (int i = 0; i < bits; ++i)
    result |= ((value >> i) & 1) << (bits - 1 - i);
  return result;
}

// x^n mod P, normal bit order.
constexpr uint64_t PowerOfXModP(int n) {
  uint64_t remainder = 1;
  for (int i = 0; i < n; ++i) {
    remainder <<= 1;
    if (remainder & (uint64_t{1} << 32)) remainder ^= kNormalPolynomial;
  }
  return remainder;
}

constexpr uint64_t FoldConstant(int n) {
  return Reflect(PowerOfXModP(n), 32) << 1;
}

// floor(x^64 / P), the multiplier of Barrett reduction, normal bit order:
// long division, one dividend bit at a time, the remainder kept below x^32.
constexpr uint64_t QuotientOfX64ByP() {
  uint64_t quotient = 0;
  uint64_t remainder = 0;
  for (int bit = 64; bit >= 0; --bit) {
    remainder = (remainder << 1) | (bit == 64 ? 1 : 0);
    if (remainder >> 32) {
      remainder ^= kNormalPolynomial;
      quotient |= uint64_t{1} << bit;
    }
  }
  return quotient;
}

// The wide path carries blocks by 4x256 and by 256 bits, the 128-bit path
// by 4x128 bits; both then carry one block by 128 bits and 64 bits into 32.
const uint64_t kFold1024Low = 0x1E88EF372u;   // x^(1024+32) mod P
const uint64_t kFold1024High = 0x14A7FE880u;  // x^(1024-32) mod P
const uint64_t kFold256Low = 0x0F1DA05AAu;    // x^(256+32) mod P
const uint64_t kFold256High = 0x15A546366u;   // x^(256-32) mod P
const uint64_t kFold512Low = 0x154442BD4u;    // x^(512+32) mod P
const uint64_t kFold512High = 0x1C6E41596u;   // x^(512-32) mod P
const uint64_t kFold128Low = 0x1751997D0u;    // x^(128+32) mod P
const uint64_t kFold128High = 0x0CCAA009Eu;   // x^(128-32) mod P
const uint64_t kFold64 = 0x163CD6124u;        // x^64 mod P
const uint64_t kBarrettMu = 0x1F7011641u;     // floor(x^64 / P), reflected 33 bits
const uint64_t kBarrettP = 0x1DB710641u;      // P, reflected 33 bits
static_assert(kFold1024Low == FoldConstant(4 * 256 + 32), "wide fold-by-4 constant");
static_assert(kFold1024High == FoldConstant(4 * 256 - 32), "wide fold-by-4 constant");
static_assert(kFold256Low == FoldConstant(256 + 32), "wide fold-by-1 constant");
static_assert(kFold256High == FoldConstant(256 - 32), "wide fold-by-1 constant");
static_assert(kFold512Low == FoldConstant(4 * 128 + 32), "fold-by-4 constant");
static_assert(kFold512High == FoldConstant(4 * 128 - 32), "fold-by-4 constant");
static_assert(kFold128Low == FoldConstant(128 + 32), "fold-by-1 constant");
static_assert(kFold128High == FoldConstant(128 - 32), "fold-by-1 constant");
static_assert(kFold64 == FoldConstant(64), "64-bit fold constant");
static_assert(kBarrettMu == Reflect(QuotientOfX64ByP(), 33), "Barrett multiplier");
static_assert(kBarrettP == Reflect(kNormalPolynomial, 33), "polynomial");

#define QN_FOLDING_TARGET __attribute__((target("pclmul,sse4.1")))

// One 128-bit block carried `k` ahead and added to the block found there.
QN_FOLDING_TARGET inline __m128i FoldInto(__m128i block, __m128i k, __m128i ahead) {
  __m128i low = _mm_clmulepi64_si128(block, k, 0x00);
  __m128i high = _mm_clmulepi64_si128(block, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), ahead);
}

QN_FOLDING_TARGET inline __m128i Load128(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Folds the remaining 16-byte blocks of `data` (`length` a multiple of 16)
// into the running block `x1` and reduces it to the 32-bit register.
QN_FOLDING_TARGET inline uint32_t FinishFolding(__m128i x1, const uint8_t* data,
                                                std::size_t length) {
  const __m128i k =
      _mm_set_epi64x(static_cast<long long>(kFold128High), static_cast<long long>(kFold128Low));
  for (; length >= 16; data += 16, length -= 16)
    x1 = FoldInto(x1, k, Load128(data));

  // 128 bits into 96, then 96 into 64.
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  __m128i product = _mm_clmulepi64_si128(x1, k, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), product);
  __m128i fold64 = _mm_set_epi64x(0, static_cast<long long>(kFold64));
  __m128i upper = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), fold64, 0x00), upper);

  // Barrett reduction of 64 bits to the 32-bit remainder.
  __m128i barrett =
      _mm_set_epi64x(static_cast<long long>(kBarrettMu), static_cast<long long>(kBarrettP));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
  x1 = _mm_xor_si128(x1, t);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

// `length` is a multiple of 16 and at least 64.
QN_FOLDING_TARGET uint32_t UpdateFolded(uint32_t crc, const uint8_t* data, std::size_t length) {
  __m128i x1 = _mm_xor_si128(Load128(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = Load128(data + 16);
  __m128i x3 = Load128(data + 32);
  __m128i x4 = Load128(data + 48);
  data += 64;
  length -= 64;

  // Four running blocks, each carried 512 bits ahead per step: the four
  // multiply chains are independent and keep the multiplier busy.
  __m128i k =
      _mm_set_epi64x(static_cast<long long>(kFold512High), static_cast<long long>(kFold512Low));
  for (; length >= 64; data += 64, length -= 64) {
    x1 = FoldInto(x1, k, Load128(data));
    x2 = FoldInto(x2, k, Load128(data + 16));
    x3 = FoldInto(x3, k, Load128(data + 32));
    x4 = FoldInto(x4, k, Load128(data + 48));
  }

  // The four into one, then the rest.
  __m128i k128 =
      _mm_set_epi64x(static_cast<long long>(kFold128High), static_cast<long long>(kFold128Low));
  x1 = FoldInto(x1, k128, x2);
  x1 = FoldInto(x1, k128, x3);
  x1 = FoldInto(x1, k128, x4);
  return FinishFolding(x1, data, length);
}

#define QN_WIDE_FOLDING_TARGET __attribute__((target("vpclmulqdq,avx2,pclmul,sse4.1")))

// The two blocks of `lanes`, each carried `k` ahead and added to `ahead`.
QN_WIDE_FOLDING_TARGET inline __m256i FoldInto256(__m256i lanes, __m256i k, __m256i ahead) {
  __m256i low = _mm256_clmulepi64_epi128(lanes, k, 0x00);
  __m256i high = _mm256_clmulepi64_epi128(lanes, k, 0x11);
  return _mm256_xor_si256(_mm256_xor_si256(low, high), ahead);
}

QN_WIDE_FOLDING_TARGET inline __m256i Load256(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

QN_WIDE_FOLDING_TARGET inline __m256i WideConstants(uint64_t low, uint64_t high) {
  return _mm256_set_epi64x(static_cast<long long>(high), static_cast<long long>(low),
                           static_cast<long long>(high), static_cast<long long>(low));
}

// `length` is a multiple of 16 and at least 128.
QN_WIDE_FOLDING_TARGET uint32_t UpdateWideFolded(uint32_t crc, const uint8_t* data,
                                                 std::size_t length) {
  __m256i y1 = _mm256_xor_si256(Load256(data),
                                _mm256_setr_epi32(static_cast<int>(crc), 0, 0, 0, 0, 0, 0, 0));
  __m256i y2 = Load256(data + 32);
  __m256i y3 = Load256(data + 64);
  __m256i y4 = Load256(data + 96);
  data += 128;
  length -= 128;

  // Eight running blocks in four registers, each carried 1024 bits ahead
  // per step.
  __m256i k = WideConstants(kFold1024Low, kFold1024High);
  for (; length >= 128; data += 128, length -= 128) {
    y1 = FoldInto256(y1, k, Load256(data));
    y2 = FoldInto256(y2, k, Load256(data + 32));
    y3 = FoldInto256(y3, k, Load256(data + 64));
    y4 = FoldInto256(y4, k, Load256(data + 96));
  }

  // The four registers into one, then the remaining 32-byte chunks.
  k = WideConstants(kFold256Low, kFold256High);
  y1 = FoldInto256(y1, k, y2);
  y1 = FoldInto256(y1, k, y3);
  y1 = FoldInto256(y1, k, y4);
  for (; length >= 32; data += 32, length -= 32)
    y1 = FoldInto256(y1, k, Load256(data));

  // Its two blocks into one, then at most one more block and the reduction.
  __m128i k128 =
      _mm_set_epi64x(static_cast<long long>(kFold128High), static_cast<long long>(kFold128Low));
  __m128i x1 = FoldInto(_mm256_castsi256_si128(y1), k128, _mm256_extracti128_si256(y1, 1));
  return FinishFolding(x1, data, length);
}

struct CpuFeatures {
  bool fold;
  bool foldWide;
};

CpuFeatures DetectCpuFeatures() {
  __builtin_cpu_init();
  CpuFeatures features;
  features.fold = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  features.foldWide =
      features.fold && __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx2");
  return features;
}

// Detected once, by the first thread that asks; the others wait for it.
const CpuFeatures& Cpu() {
  static const CpuFeatures features = DetectCpuFeatures();
  return features;
}

bool CpuCanFold() {
  return Cpu().fold;
}

bool CpuCanFoldWide() {
  return Cpu().foldWide;
}

#else

bool CpuCanFold() {
  return false;
}

bool CpuCanFoldWide() {
  return false;
}

uint32_t UpdateFolded(uint32_t crc, const uint8_t*, std::size_t) {
  return crc;
}

uint32_t UpdateWideFolded(uint32_t crc, const uint8_t*, std::size_t) {
  return crc;
}

#endif  // QN_CRC32_FOLDING

// Shorter inputs cost less through the tables than the folding's set-up.
const std::size_t kFoldingMinimum = 64;

// Below this many bytes of whole blocks the 256-bit path is no faster than
// the 128-bit one: its set-up and final merges cost as much as the wider
// steps save (bench/crc_bench measures both by length).
const std::size_t kWideFoldingMinimum = 256;

// The routine for long inputs: slicing, folding or wide folding, or -1 while
// not decided. The CPU's features are detected once (Cpu), so threads that
// decide at the same time come to the same answer and store the same value.
enum Path : int { kUndecided = -1, kSlicingPath, kFoldingPath, kWideFoldingPath };
std::atomic<int> chosenPath{kUndecided};

int BestPath() {
  if (CpuCanFoldWide()) return kWideFoldingPath;
  return CpuCanFold() ? kFoldingPath : kSlicingPath;
}

int ChosenPath() {
  int path = chosenPath.load(std::memory_order_relaxed);
  if (path == kUndecided) {
    path = BestPath();
    chosenPath.store(path, std::memory_order_relaxed);
  }
  return path;
}

}  // namespace

uint32_t UpdateCrc32Bytewise(uint32_t crc, const uint8_t* data, std::size_t length) {
  const auto& table = kTables.slice[0];
  for (std::size_t i = 0; i < length; ++i)
    crc = (crc >> 8) ^ table[(crc ^ data[i]) & 0xFF];
  return crc;
}

uint32_t UpdateCrc32(uint32_t crc, const uint8_t* data, std::size_t length) {
  if (length < kFoldingMinimum + 15) return UpdateSliced(crc, data, length);
  int path = ChosenPath();
  if (path == kSlicingPath) return UpdateSliced(crc, data, length);
  // The head up to a 16-byte boundary and the tail past the last whole
  // block go through the tables, the blocks between are folded.
  std::size_t head = (16 - (reinterpret_cast<uintptr_t>(data) & 15)) & 15;
  crc = UpdateSliced(crc, data, head);
  std::size_t blocks = (length - head) & ~std::size_t{15};
  if (path == kWideFoldingPath && blocks >= kWideFoldingMinimum) {
    crc = UpdateWideFolded(crc, data + head, blocks);
  } else {
    crc = UpdateFolded(crc, data + head, blocks);
  }
  return UpdateSliced(crc, data + head + blocks, length - head - blocks);
}

bool UseCrc32Implementation(Crc32Implementation implementation) {
  int path = kUndecided;
  switch (implementation) {
    case Crc32Implementation::kSlicing:
      path = kSlicingPath;
      break;
    case Crc32Implementation::kFolding:
      if (!CpuCanFold()) return false;
      path = kFoldingPath;
      break;
    case Crc32Implementation::kWideFolding:
      if (!CpuCanFoldWide()) return false;
      path = kWideFoldingPath;
      break;
    case Crc32Implementation::kBest:
      path = BestPath();
      break;
  }
  if (path == kUndecided) return false;
  chosenPath.store(path, std::memory_order_relaxed);
  return true;
}

}  // namespace qn
