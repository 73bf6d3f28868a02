// The tile fingerprint: a reflected table-driven CRC-64 with this system's own parameters.
#pragma once

#include <array>
#include <cstdint>

namespace mosaico {

inline constexpr std::uint64_t kCrc64Polynomial = 0xEDB83BE672D18320ULL;
inline constexpr std::size_t kTileSize = 1024;

// Filled once by Crc64Init (or by the first fingerprint), only read afterwards.
extern std::array<std::uint64_t, 256> Crc64Table;

// Fills Crc64Table (and the tables and constants of the fast paths) once. Idempotent and
// safe to call from several threads.
void Crc64Init();

// CRC of the bytes [begin, end): register starts at all ones, no final XOR.
// An empty range, or one whose end lies before its beginning, gives 0xFFFFFFFFFFFFFFFF
// and reads nothing. Fills the tables first if Crc64Init has not run yet.
std::uint64_t Crc64(const std::uint8_t* begin, const std::uint8_t* end);

// The portable slicing-by-16 method that Crc64 uses where carry-less multiplication is missing
// and for short ranges. Same contract and result as Crc64.
std::uint64_t Crc64Sliced(const std::uint8_t* begin, const std::uint8_t* end);

// True when Crc64 folds long ranges with carry-less multiplication on this processor.
bool Crc64UsesClmul();

// The byte-at-a-time definition, kept as the reference the fast path is proven against.
std::uint64_t Crc64Bytewise(const std::uint8_t* begin, const std::uint8_t* end);

}  // namespace mosaico
