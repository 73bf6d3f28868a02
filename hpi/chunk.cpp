/*
 * Turns an archive's fixed records from bytes into structs and back, and sums the bytes of a
 * chunk. Parsing and storing share one set of offsets, so a change of layout reaches both. Neither
 * checks bounds: the caller must supply room for the whole record. Only the chunk marker is
 * tested; the other fields are handed on as found.
 */
#include "hpi/chunk.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mosaico::hpi {

namespace {

// Offsets within the archive header.
constexpr std::size_t kHeaderMarker = 0;
constexpr std::size_t kHeaderVersion = 4;
constexpr std::size_t kHeaderDirectoryEnd = 8;
constexpr std::size_t kHeaderKey = 12;
constexpr std::size_t kHeaderStart = 16;

// Offsets within a chunk header.
constexpr std::size_t kChunkMarkerAt = 0;
constexpr std::size_t kChunkVersionAt = 4;
constexpr std::size_t kChunkMethodAt = 5;
constexpr std::size_t kChunkEncipheredAt = 6;
// From here the 32-bit fields lie at odd offsets, which is why they go through LoadU32 and
// StoreU32, byte by byte, and not through a cast pointer.
constexpr std::size_t kChunkCompressedAt = 7;
constexpr std::size_t kChunkDecompressedAt = 11;
constexpr std::size_t kChunkChecksumAt = 15;
// The last field of each record must end exactly at the record's size: 15 + 4 = 19 for a chunk, 16
// + 4 = 20 for the archive.
static_assert(kChunkChecksumAt + 4 == kChunkHeaderSize);
static_assert(kHeaderStart + 4 == kHeaderSize);

}  // namespace

ArchiveHeader ArchiveHeader::Parse(const std::uint8_t* bytes) {
    ArchiveHeader header;
    header.marker = LoadU32(bytes + kHeaderMarker);
    header.version = LoadU32(bytes + kHeaderVersion);
    header.directoryEnd = LoadU32(bytes + kHeaderDirectoryEnd);
    header.headerKey = LoadU32(bytes + kHeaderKey);
    header.start = LoadU32(bytes + kHeaderStart);
    return header;
}

void ArchiveHeader::store(std::uint8_t* bytes) const {
    StoreU32(bytes + kHeaderMarker, marker);
    StoreU32(bytes + kHeaderVersion, version);
    StoreU32(bytes + kHeaderDirectoryEnd, directoryEnd);
    StoreU32(bytes + kHeaderKey, headerKey);
    StoreU32(bytes + kHeaderStart, start);
}

// The version byte is not looked at, and any enciphered byte other than 0 counts as true. store
// writes kChunkVersion and 0 or 1, so a parsed header may not be stored back byte for byte.
std::optional<ChunkHeader> ChunkHeader::Parse(const std::uint8_t* bytes) {
    if (LoadU32(bytes + kChunkMarkerAt) != kChunkMarker) return std::nullopt;
    ChunkHeader header;
    header.method = bytes[kChunkMethodAt];
    header.enciphered = bytes[kChunkEncipheredAt] != 0;
    header.compressedSize = LoadU32(bytes + kChunkCompressedAt);
    header.decompressedSize = LoadU32(bytes + kChunkDecompressedAt);
    header.checksum = LoadU32(bytes + kChunkChecksumAt);
    return header;
}

void ChunkHeader::store(std::uint8_t* bytes) const {
    StoreU32(bytes + kChunkMarkerAt, kChunkMarker);
    bytes[kChunkVersionAt] = kChunkVersion;
    bytes[kChunkMethodAt] = method;
    bytes[kChunkEncipheredAt] = enciphered ? 1 : 0;
    StoreU32(bytes + kChunkCompressedAt, compressedSize);
    StoreU32(bytes + kChunkDecompressedAt, decompressedSize);
    StoreU32(bytes + kChunkChecksumAt, checksum);
}

// 64 bytes at a time where the processor can.
std::uint32_t ChunkChecksum(const std::uint8_t* data, std::size_t size) {
    std::uint64_t sum = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i total = zero;
    for (; i + 64 <= size; i += 64) {
        const auto* p = reinterpret_cast<const __m128i*>(data + i);
        // The sum of absolute differences from zero is the plain sum of the bytes, eight of them
        // into each 64-bit half, so no carry is lost.
        __m128i a = _mm_add_epi64(_mm_sad_epu8(_mm_loadu_si128(p), zero),
                                  _mm_sad_epu8(_mm_loadu_si128(p + 1), zero));
        __m128i b = _mm_add_epi64(_mm_sad_epu8(_mm_loadu_si128(p + 2), zero),
                                  _mm_sad_epu8(_mm_loadu_si128(p + 3), zero));
        total = _mm_add_epi64(total, _mm_add_epi64(a, b));
    }
    std::uint64_t lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), total);
    sum = lanes[0] + lanes[1];
#endif
    // Adds what the blocks left over: of 150 bytes, 128 go in two blocks and 22 here. Without SSE2
    // it adds them all.
    for (; i < size; ++i) sum += data[i];
    return static_cast<std::uint32_t>(sum);
}

}  // namespace mosaico::hpi
