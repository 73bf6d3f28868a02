// The compression methods of HPI archives and their chunk codecs: LZ77 (method 1) and zlib
// (method 2), decoder and encoder; stored data (method 0) is not chunked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hpi/format.hpp"

namespace mosaico::hpi {

// What a chunk decoder found. Only Ok means that `out` holds exactly the declared bytes.
enum class DecodeResult {
    Ok,
    Truncated,  // the data ends in the middle of an item (or stream)
    TooLong,    // the data decodes to more bytes than declared
    TooShort,   // the data ends (or says it ends) before the declared size is reached
    BadData,    // not a valid stream (zlib) or a reference into nowhere
};

const char* DescribeDecodeResult(DecodeResult result);

// Decodes one LZ77 chunk of `inSize` bytes into exactly `outSize` bytes at `out`. Never
// reads past `in + inSize` nor writes past `out + outSize`; always finishes.
DecodeResult Lz77Decompress(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out,
                            std::size_t outSize);

// Appends the LZ77 encoding of `size` bytes (one chunk, fresh window) to `out`, ending
// with the end marker. Output may be up to size + size / 8 + 4 bytes.
void Lz77Compress(const std::uint8_t* in, std::size_t size, std::vector<std::uint8_t>& out);

// Decodes one zlib stream into exactly `outSize` bytes. Bytes after the stream's end are
// ignored.
DecodeResult ZlibDecompress(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out,
                            std::size_t outSize);

// Appends a zlib stream of `size` bytes, compressed at `level` (libdeflate's 0 to 12), to
// `out`.
void ZlibCompress(const std::uint8_t* in, std::size_t size, int level,
                  std::vector<std::uint8_t>& out);

// One compression method: its number, its name for messages, and for chunked methods the
// chunk decoder and encoder (both null for stored data).
struct Codec {
    Method method;
    const char* name;  // "stored", "LZ77", "zlib"
    // Decodes one chunk into exactly `outSize` bytes, as Lz77Decompress and ZlibDecompress.
    DecodeResult (*decode)(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out,
                           std::size_t outSize);
    // Appends one chunk's encoding to `out`; `zlibLevel` is ignored by methods without levels.
    void (*encode)(const std::uint8_t* in, std::size_t size, int zlibLevel,
                   std::vector<std::uint8_t>& out);
    bool chunked() const { return decode != nullptr; }
};

// The method numbered `method` (as a file record or chunk header stores it), or null when
// the format has no such method. Readers and the writer know methods only through this.
const Codec* FindCodec(std::uint8_t method);
inline const Codec* FindCodec(Method method) {
    return FindCodec(static_cast<std::uint8_t>(method));
}

}  // namespace mosaico::hpi
