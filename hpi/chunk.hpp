// The byte layout of the archive's fixed records: the archive header and the header of a
// compressed chunk, each parsed and stored in one place, with their one checksum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "hpi/format.hpp"

namespace mosaico::hpi {

inline std::uint32_t LoadU32(const std::uint8_t* p) {
    return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

inline void StoreU32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// The archive's first kHeaderSize bytes.
struct ArchiveHeader {
    std::uint32_t marker = kMarker;
    std::uint32_t version = kVersion1;
    std::uint32_t directoryEnd = 0;     // the offset the directory ends at
    std::uint32_t headerKey = 0;        // 0: not enciphered
    std::uint32_t start = kHeaderSize;  // the root folder's directory block

    static ArchiveHeader Parse(const std::uint8_t* bytes);
    void store(std::uint8_t* bytes) const;
};

// The kChunkHeaderSize bytes before each chunk of a compressed file.
struct ChunkHeader {
    std::uint8_t method = 0;  // a Method
    bool enciphered = false;
    std::uint32_t compressedSize = 0;    // the bytes after the header
    std::uint32_t decompressedSize = 0;  // the chunk's share of the file
    std::uint32_t checksum = 0;          // ChunkChecksum of the bytes as stored

    // The header at `bytes`, or nothing when they do not start with the "SQSH" marker.
    static std::optional<ChunkHeader> Parse(const std::uint8_t* bytes);
    void store(std::uint8_t* bytes) const;
};

// The chunk checksum: the sum mod 2^32 of the bytes as stored (after enciphering).
std::uint32_t ChunkChecksum(const std::uint8_t* data, std::size_t size);

}  // namespace mosaico::hpi
