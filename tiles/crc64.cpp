// The tile fingerprint: the byte-at-a-time definition and a slicing-by-16 fast path.
#include "tiles/crc64.hpp"

#include <bit>
#include <cstring>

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

}  // namespace

void Crc64Init() {
    for (std::uint64_t i = 0; i < 256; ++i) {
        std::uint64_t v = i;
        for (int bit = 0; bit < 8; ++bit) v = (v & 1) ? (v >> 1) ^ kCrc64Polynomial : v >> 1;
        Crc64Table[i] = v;
        Slice[0][i] = v;
    }
    for (int k = 1; k < kSlices; ++k)
        for (int i = 0; i < 256; ++i)
            Slice[k][i] = (Slice[k - 1][i] >> 8) ^ Slice[0][Slice[k - 1][i] & 0xFF];
}

std::uint64_t Crc64Bytewise(const std::uint8_t* begin, const std::uint8_t* end) {
    std::uint64_t crc = 0xFFFFFFFFFFFFFFFFULL;
    if (begin == nullptr || end == nullptr || end <= begin) return crc;
    for (const std::uint8_t* p = begin; p != end; ++p) crc = Step(crc, *p);
    return crc;
}

std::uint64_t Crc64(const std::uint8_t* begin, const std::uint8_t* end) {
    std::uint64_t crc = 0xFFFFFFFFFFFFFFFFULL;
    if (begin == nullptr || end == nullptr || end <= begin) return crc;
    const std::uint8_t* p = begin;
    std::size_t n = static_cast<std::size_t>(end - begin);
    while (n >= 16) {
        std::uint64_t a = LoadLittle64(p) ^ crc;
        std::uint64_t b = LoadLittle64(p + 8);
        crc = Slice[15][a & 0xFF] ^ Slice[14][(a >> 8) & 0xFF] ^ Slice[13][(a >> 16) & 0xFF] ^
              Slice[12][(a >> 24) & 0xFF] ^ Slice[11][(a >> 32) & 0xFF] ^
              Slice[10][(a >> 40) & 0xFF] ^ Slice[9][(a >> 48) & 0xFF] ^ Slice[8][a >> 56] ^
              Slice[7][b & 0xFF] ^ Slice[6][(b >> 8) & 0xFF] ^ Slice[5][(b >> 16) & 0xFF] ^
              Slice[4][(b >> 24) & 0xFF] ^ Slice[3][(b >> 32) & 0xFF] ^
              Slice[2][(b >> 40) & 0xFF] ^ Slice[1][(b >> 48) & 0xFF] ^ Slice[0][b >> 56];
        p += 16;
        n -= 16;
    }
    while (n-- > 0) crc = Step(crc, *p++);
    return crc;
}

}  // namespace mosaico
