// The zlib chunk codec on libdeflate, with one compressor per level and thread.
#include <array>
#include <libdeflate.h>
#include <memory>
#include <new>

#include "hpi/codec.hpp"

namespace mosaico::hpi {

namespace {

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};
struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

libdeflate_decompressor* ThreadDecompressor() {
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor{
        libdeflate_alloc_decompressor()};
    if (!decompressor) throw std::bad_alloc();
    return decompressor.get();
}

libdeflate_compressor* ThreadCompressor(int level) {
    thread_local std::array<std::unique_ptr<libdeflate_compressor, CompressorDeleter>, 13>
        compressors;
    if (level < 0) level = 0;
    if (level > 12) level = 12;
    auto& slot = compressors[static_cast<std::size_t>(level)];
    if (!slot) slot.reset(libdeflate_alloc_compressor(level));
    if (!slot) throw std::bad_alloc();
    return slot.get();
}

}  // namespace

DecodeResult ZlibDecompress(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out,
                            std::size_t outSize) {
    std::size_t produced = 0;
    std::size_t consumed = 0;
    auto result = libdeflate_zlib_decompress_ex(ThreadDecompressor(), in, inSize, out, outSize,
                                                &consumed, &produced);
    switch (result) {
        case LIBDEFLATE_SUCCESS:
            return produced == outSize ? DecodeResult::Ok : DecodeResult::TooShort;
        case LIBDEFLATE_INSUFFICIENT_SPACE:
            return DecodeResult::TooLong;
        case LIBDEFLATE_SHORT_OUTPUT:
            return DecodeResult::TooShort;
        default:
            return DecodeResult::BadData;
    }
}

void ZlibCompress(const std::uint8_t* in, std::size_t size, int level,
                  std::vector<std::uint8_t>& out) {
    libdeflate_compressor* compressor = ThreadCompressor(level);
    std::size_t start = out.size();
    out.resize(start + libdeflate_zlib_compress_bound(compressor, size));
    std::size_t written =
        libdeflate_zlib_compress(compressor, in, size, out.data() + start, out.size() - start);
    // The bound guarantees room, so 0 cannot happen; keep the vector consistent regardless.
    out.resize(start + written);
}

}  // namespace mosaico::hpi
