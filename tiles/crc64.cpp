// The tile fingerprint: the byte-at-a-time definition, slicing-by-16, and carry-less folding.
#include "tiles/crc64.hpp"

#include <bit>
#include <cstring>

// MOSAICO_CRC64_PORTABLE keeps to the table methods (to test them as other processors run them).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(MOSAICO_CRC64_PORTABLE)
#include <immintrin.h>
#define MOSAICO_CRC64_CLMUL 1
// The 256-bit path is built where the build allows it (MOSAICO_CRC64_ALLOW_WIDE): not for
// Windows, where GCC does not align the stack for 256-bit values it may spill.
#if defined(MOSAICO_CRC64_ALLOW_WIDE)
#define MOSAICO_CRC64_WIDE 1
#endif
#endif

namespace mosaico {

std::array<std::uint64_t, 256> Crc64Table{};

namespace {

// Slice[k][i] is the register contribution of byte value i followed by k zero bytes, so
// sixteen bytes can be folded in with sixteen independent lookups. Slice[0] is Crc64Table.
constexpr int kSlices = 16;
std::uint64_t Slice[kSlices][256];

inline std::uint64_t LoadLittle64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

inline std::uint64_t Step(std::uint64_t crc, std::uint8_t b) {
    return Crc64Table[(crc ^ b) & 0xFF] ^ (crc >> 8);
}

// The register after sixteen bytes (a, then b, both little-endian) entered a register
// whose contents were already XOR-ed into a.
inline std::uint64_t Step16(std::uint64_t a, std::uint64_t b) {
    return Slice[15][a & 0xFF] ^ Slice[14][(a >> 8) & 0xFF] ^ Slice[13][(a >> 16) & 0xFF] ^
           Slice[12][(a >> 24) & 0xFF] ^ Slice[11][(a >> 32) & 0xFF] ^ Slice[10][(a >> 40) & 0xFF] ^
           Slice[9][(a >> 48) & 0xFF] ^ Slice[8][a >> 56] ^ Slice[7][b & 0xFF] ^
           Slice[6][(b >> 8) & 0xFF] ^ Slice[5][(b >> 16) & 0xFF] ^ Slice[4][(b >> 24) & 0xFF] ^
           Slice[3][(b >> 32) & 0xFF] ^ Slice[2][(b >> 40) & 0xFF] ^ Slice[1][(b >> 48) & 0xFF] ^
           Slice[0][b >> 56];
}

std::uint64_t SlicedFrom(std::uint64_t crc, const std::uint8_t* p, std::size_t n) {
    while (n >= 16) {
        crc = Step16(LoadLittle64(p) ^ crc, LoadLittle64(p + 8));
        p += 16;
        n -= 16;
    }
    while (n-- > 0) crc = Step(crc, *p++);
    return crc;
}

#ifdef MOSAICO_CRC64_CLMUL

// Folding works on the message as a polynomial: the first stream bit (bit 0 of byte 0) is
// the highest power, and the register is the message times x^64 modulo the polynomial.
// A 16-byte block V = H x^64 + L (H from its first 8 bytes) moves D bits further along as
// H x^(D+64) + L x^D, each factor reduced modulo the polynomial to 64 bits. The carry-less
// product of two bit-reversed 64-bit values comes out one bit short of the bit-reversed
// 128-bit product, which is absorbed by storing x^(n-1) where x^n is meant.
struct FoldConstants {
    std::uint64_t by1024High, by1024Low;  // x^(1024+63), x^(1024-1)
    std::uint64_t by512High, by512Low;    // x^(512+63), x^(512-1)
    std::uint64_t by128High, by128Low;    // x^(128+63), x^(128-1)
};
FoldConstants Fold;
bool HaveClmul = false;
#ifdef MOSAICO_CRC64_WIDE
bool HaveWideClmul = false;  // 256-bit carry-less multiplies (two lanes per instruction)
#endif

// x^n modulo the polynomial, bit-reversed as the register holds it.
std::uint64_t PowerOfX(int n) {
    std::uint64_t reversedPolynomial = kCrc64Polynomial;
    std::uint64_t poly = 0;  // the polynomial without its x^64 term, in normal bit order
    for (int i = 0; i < 64; ++i)
        if (reversedPolynomial >> i & 1) poly |= std::uint64_t{1} << (63 - i);
    std::uint64_t r = 1;
    for (int i = 0; i < n; ++i) r = (r << 1) ^ ((r >> 63) ? poly : 0);
    std::uint64_t reversed = 0;
    for (int i = 0; i < 64; ++i)
        if (r >> i & 1) reversed |= std::uint64_t{1} << (63 - i);
    return reversed;
}

__attribute__((target("pclmul,sse2"))) inline __m128i FoldBlock(__m128i v, __m128i constants,
                                                                __m128i next) {
    // constants: low half multiplies v's first 8 bytes, high half its last 8 bytes.
    __m128i high = _mm_clmulepi64_si128(v, constants, 0x00);
    __m128i low = _mm_clmulepi64_si128(v, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

// Folds four lanes, which stand for the message up to `p`, on through the `n` bytes left,
// then down to the register the whole message leaves.
__attribute__((target("pclmul,sse2"))) std::uint64_t FinishFolding(__m128i x0, __m128i x1,
                                                                   __m128i x2, __m128i x3,
                                                                   const std::uint8_t* p,
                                                                   std::size_t n) {
    const __m128i k512 = _mm_set_epi64x(static_cast<long long>(Fold.by512Low),
                                        static_cast<long long>(Fold.by512High));
    const __m128i k128 = _mm_set_epi64x(static_cast<long long>(Fold.by128Low),
                                        static_cast<long long>(Fold.by128High));
    auto load = [](const std::uint8_t* q) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    };
    while (n >= 64) {
        x0 = FoldBlock(x0, k512, load(p));
        x1 = FoldBlock(x1, k512, load(p + 16));
        x2 = FoldBlock(x2, k512, load(p + 32));
        x3 = FoldBlock(x3, k512, load(p + 48));
        p += 64;
        n -= 64;
    }
    x1 = FoldBlock(x0, k128, x1);
    x2 = FoldBlock(x1, k128, x2);
    __m128i x = FoldBlock(x2, k128, x3);
    while (n >= 16) {
        x = FoldBlock(x, k128, load(p));
        p += 16;
        n -= 16;
    }
    // The folded 128 bits are congruent to the whole message: entering them into an empty
    // register gives the register the message would have left.
    std::uint64_t a = static_cast<std::uint64_t>(_mm_cvtsi128_si64(x));
    std::uint64_t b = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(x, x)));
    std::uint64_t crc = Step16(a, b);
    while (n-- > 0) crc = Step(crc, *p++);
    return crc;
}

__attribute__((target("pclmul,sse2"))) std::uint64_t ClmulFrom(std::uint64_t crc,
                                                               const std::uint8_t* p,
                                                               std::size_t n) {
    // Requires n >= 64.
    auto load = [](const std::uint8_t* q) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    };
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi64_si128(static_cast<long long>(crc)));
    return FinishFolding(x0, load(p + 16), load(p + 32), load(p + 48), p + 64, n - 64);
}

#ifdef MOSAICO_CRC64_WIDE

// The same folding with eight 16-byte lanes in four 256-bit registers, 128 bytes a step:
// the multiplier does two lanes per instruction. The lanes are then folded down to four
// and the 128-bit path finishes.
#define MOSAICO_WIDE_TARGET __attribute__((target("vpclmulqdq,avx2,pclmul,sse2")))

MOSAICO_WIDE_TARGET inline __m256i LoadWide(const std::uint8_t* q) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
}

MOSAICO_WIDE_TARGET inline __m256i FoldWide(__m256i v, __m256i constants, __m256i next) {
    __m256i high = _mm256_clmulepi64_epi128(v, constants, 0x00);
    __m256i low = _mm256_clmulepi64_epi128(v, constants, 0x11);
    return _mm256_xor_si256(_mm256_xor_si256(high, low), next);
}

MOSAICO_WIDE_TARGET std::uint64_t WideClmulFrom(std::uint64_t crc, const std::uint8_t* p,
                                                std::size_t n) {
    // Requires n >= 128.
    const auto low = static_cast<long long>(Fold.by1024Low);
    const auto high = static_cast<long long>(Fold.by1024High);
    const __m256i k1024 = _mm256_set_epi64x(low, high, low, high);
    __m256i y0 =
        _mm256_xor_si256(LoadWide(p), _mm256_set_epi64x(0, 0, 0, static_cast<long long>(crc)));
    __m256i y1 = LoadWide(p + 32);
    __m256i y2 = LoadWide(p + 64);
    __m256i y3 = LoadWide(p + 96);
    p += 128;
    n -= 128;
    while (n >= 128) {
        y0 = FoldWide(y0, k1024, LoadWide(p));
        y1 = FoldWide(y1, k1024, LoadWide(p + 32));
        y2 = FoldWide(y2, k1024, LoadWide(p + 64));
        y3 = FoldWide(y3, k1024, LoadWide(p + 96));
        p += 128;
        n -= 128;
    }
    // Lanes 0 to 3 (y0, y1) stand 64 bytes before lanes 4 to 7 (y2, y3).
    const __m128i k512 = _mm_set_epi64x(static_cast<long long>(Fold.by512Low),
                                        static_cast<long long>(Fold.by512High));
    const __m128i x0 = FoldBlock(_mm256_castsi256_si128(y0), k512, _mm256_castsi256_si128(y2));
    const __m128i x1 =
        FoldBlock(_mm256_extracti128_si256(y0, 1), k512, _mm256_extracti128_si256(y2, 1));
    const __m128i x2 = FoldBlock(_mm256_castsi256_si128(y1), k512, _mm256_castsi256_si128(y3));
    const __m128i x3 =
        FoldBlock(_mm256_extracti128_si256(y1, 1), k512, _mm256_extracti128_si256(y3, 1));
    return FinishFolding(x0, x1, x2, x3, p, n);
}

#undef MOSAICO_WIDE_TARGET

#endif

#endif

void FillTables() {
    for (std::uint64_t i = 0; i < 256; ++i) {
        std::uint64_t v = i;
        for (int bit = 0; bit < 8; ++bit) v = (v & 1) ? (v >> 1) ^ kCrc64Polynomial : v >> 1;
        Crc64Table[i] = v;
        Slice[0][i] = v;
    }
    for (int k = 1; k < kSlices; ++k)
        for (int i = 0; i < 256; ++i)
            Slice[k][i] = (Slice[k - 1][i] >> 8) ^ Slice[0][Slice[k - 1][i] & 0xFF];
#ifdef MOSAICO_CRC64_CLMUL
    Fold = {PowerOfX(1024 + 63), PowerOfX(1024 - 1), PowerOfX(512 + 63),
            PowerOfX(512 - 1),   PowerOfX(128 + 63), PowerOfX(128 - 1)};
    __builtin_cpu_init();  // Crc64Init may run before main
    HaveClmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
#ifdef MOSAICO_CRC64_WIDE
    HaveWideClmul =
        HaveClmul && __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx2");
#endif
#endif
}

// The tables are written once, before any reader can see them, on whichever thread first
// needs them; later calls of Crc64Init change nothing.
void EnsureTables() {
    static const bool filled = (FillTables(), true);
    (void)filled;
}

}  // namespace

void Crc64Init() { EnsureTables(); }

bool Crc64UsesClmul() {
    EnsureTables();
#ifdef MOSAICO_CRC64_CLMUL
    return HaveClmul;
#else
    return false;
#endif
}

std::uint64_t Crc64Bytewise(const std::uint8_t* begin, const std::uint8_t* end) {
    EnsureTables();
    std::uint64_t crc = 0xFFFFFFFFFFFFFFFFULL;
    if (begin == nullptr || end == nullptr || end <= begin) return crc;
    for (const std::uint8_t* p = begin; p != end; ++p) crc = Step(crc, *p);
    return crc;
}

std::uint64_t Crc64Sliced(const std::uint8_t* begin, const std::uint8_t* end) {
    EnsureTables();
    if (begin == nullptr || end == nullptr || end <= begin) return 0xFFFFFFFFFFFFFFFFULL;
    return SlicedFrom(0xFFFFFFFFFFFFFFFFULL, begin, static_cast<std::size_t>(end - begin));
}

std::uint64_t Crc64(const std::uint8_t* begin, const std::uint8_t* end) {
    EnsureTables();
    if (begin == nullptr || end == nullptr || end <= begin) return 0xFFFFFFFFFFFFFFFFULL;
    std::size_t n = static_cast<std::size_t>(end - begin);
#ifdef MOSAICO_CRC64_CLMUL
#ifdef MOSAICO_CRC64_WIDE
    if (HaveWideClmul && n >= 128) return WideClmulFrom(0xFFFFFFFFFFFFFFFFULL, begin, n);
#endif
    if (HaveClmul && n >= 64) return ClmulFrom(0xFFFFFFFFFFFFFFFFULL, begin, n);
#endif
    return SlicedFrom(0xFFFFFFFFFFFFFFFFULL, begin, n);
}

}  // namespace mosaico
