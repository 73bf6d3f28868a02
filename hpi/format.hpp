// Constants of the game's HPI archive format, version 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mosaico::hpi {

inline constexpr std::uint32_t kMarker = 0x49504148;  // "HAPI"
inline constexpr std::uint32_t kVersion1 = 0x00010000;
inline constexpr std::uint32_t kSavedGameMarker = 0x4B4E4142;  // "BANK"
inline constexpr std::uint32_t kVersion2 = 0x00020000;
inline constexpr std::uint32_t kChunkMarker = 0x48535153;  // "SQSH"
inline constexpr std::uint8_t kChunkVersion = 2;

inline constexpr std::size_t kHeaderSize = 20;
inline constexpr std::size_t kDirectoryBlockSize = 8;
inline constexpr std::size_t kEntrySize = 9;
inline constexpr std::size_t kFileRecordSize = 9;
inline constexpr std::size_t kChunkHeaderSize = 19;
inline constexpr std::size_t kChunkSize = 65536;

// The last bytes of every archive written: the game mounts an archive only when it ends
// with them. They lie outside the directory and all data, and are never enciphered.
inline constexpr std::string_view kTrailer = "Copyright 1997 Cavedog Entertainment";

// Full names are kept under this many bytes when written.
inline constexpr std::size_t kMaxNameLength = 255;

enum class Method : std::uint8_t { Stored = 0, Lz77 = 1, Zlib = 2 };

}  // namespace mosaico::hpi
