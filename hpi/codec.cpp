// The table of compression methods.
#include "hpi/codec.hpp"

#include <array>

namespace mosaico::hpi {

namespace {

// Gives Lz77Compress the signature of Codec::encode; the unnamed parameter is the level, which
// LZ77 does not have.
void Lz77Encode(const std::uint8_t* in, std::size_t size, int, std::vector<std::uint8_t>& out) {
    Lz77Compress(in, size, out);
}

// The null decoder of the stored method is what makes chunked() false for it.
constexpr std::array<Codec, 3> kCodecs = {{
    {Method::Stored, "stored", nullptr, nullptr},
    {Method::Lz77, "LZ77", Lz77Decompress, Lz77Encode},
    {Method::Zlib, "zlib", ZlibDecompress, ZlibCompress},
}};

}  // namespace

// The result points into the static table, so callers never free it; a number such as 3 gives
// null.
const Codec* FindCodec(std::uint8_t method) {
    for (const Codec& codec : kCodecs) {
        if (static_cast<std::uint8_t>(codec.method) == method) return &codec;
    }
    return nullptr;
}

}  // namespace mosaico::hpi
