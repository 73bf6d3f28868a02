// The chunk codecs of HPI archives: LZ77 (method 1) and zlib (method 2), decoder and encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

}  // namespace mosaico::hpi
