// The zlib chunk codec on libdeflate. Compressors and decompressors are lent from pools
// shared by all threads rather than kept per thread: a thread that ends then frees nothing
// (per-thread objects with destructors crash at thread exit with some runtimes' emulated
// thread-local storage), and a pool holds only as many as ran at once.
#include <array>
#include <libdeflate.h>
#include <mutex>
#include <new>
#include <vector>

#include "hpi/codec.hpp"

namespace mosaico::hpi {

namespace {

constexpr int kMaxLevel = 12;

// Free objects of one kind; `make` builds a new one when none is free.
template <typename T>
class Pool {
  public:
    template <typename Make>
    T* take(Make make) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!free_.empty()) {
                T* item = free_.back();
                free_.pop_back();
                return item;
            }
        }
        T* item = make();
        if (item == nullptr) throw std::bad_alloc();
        return item;
    }
    void give(T* item) {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(item);
    }

  private:
    std::mutex mutex_;
    std::vector<T*> free_;
};

// The pools live as long as the process (never destroyed, so no thread can find one gone).
Pool<libdeflate_decompressor>& Decompressors() {
    static auto* pool = new Pool<libdeflate_decompressor>;
    return *pool;
}

Pool<libdeflate_compressor>& Compressors(int level) {
    static auto* pools = new std::array<Pool<libdeflate_compressor>, kMaxLevel + 1>;
    return (*pools)[static_cast<std::size_t>(level)];
}

// One object taken from a pool for the length of a call, given back however the call ends.
template <typename T>
class Lease {
  public:
    Lease(Pool<T>& pool, T* item) : pool_(pool), item_(item) {}
    ~Lease() { pool_.give(item_); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    T* get() const { return item_; }

  private:
    Pool<T>& pool_;
    T* item_;
};

}  // namespace

DecodeResult ZlibDecompress(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out,
                            std::size_t outSize) {
    auto& pool = Decompressors();
    Lease<libdeflate_decompressor> decompressor(
        pool, pool.take([] { return libdeflate_alloc_decompressor(); }));
    std::size_t produced = 0;
    std::size_t consumed = 0;
    auto result = libdeflate_zlib_decompress_ex(decompressor.get(), in, inSize, out, outSize,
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
    if (level < 0) level = 0;
    if (level > kMaxLevel) level = kMaxLevel;
    auto& pool = Compressors(level);
    Lease<libdeflate_compressor> compressor(
        pool, pool.take([level] { return libdeflate_alloc_compressor(level); }));
    std::size_t start = out.size();
    out.resize(start + libdeflate_zlib_compress_bound(compressor.get(), size));
    std::size_t written = libdeflate_zlib_compress(compressor.get(), in, size, out.data() + start,
                                                   out.size() - start);
    // The bound guarantees room, so 0 cannot happen; keep the vector consistent regardless.
    out.resize(start + written);
}

}  // namespace mosaico::hpi
