// The LZ77 chunk codec: a 4096-byte window addressed by absolute index, hash-chain encoder.
#include <algorithm>
#include <array>
#include <cstring>

#include "hpi/codec.hpp"

namespace mosaico::hpi {

namespace {

constexpr std::size_t kWindow = 4096;
constexpr std::size_t kWindowMask = kWindow - 1;
constexpr std::size_t kMinMatch = 3;  // a 2-byte match saves one bit over two literals
// The largest length a reference can carry: its low four bits hold the length less 2, so 15 + 2.
constexpr std::size_t kMaxMatch = 17;
constexpr std::size_t kMaxDistance = kWindow - 1;
constexpr int kHashBits = 13;
constexpr int kMaxChain = 96;

// Keeps the top 13 bits of the product as an index into the encoder's `head`. Reads three bytes,
// so callers first check that position + 2 lies inside the input.
inline std::uint32_t Hash3(const std::uint8_t* p) {
    std::uint32_t v = p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
    return (v * 2654435761u) >> (32 - kHashBits);
}

}  // namespace

const char* DescribeDecodeResult(DecodeResult result) {
    switch (result) {
        case DecodeResult::Ok:
            return "ok";
        case DecodeResult::Truncated:
            return "the compressed data is cut short";
        case DecodeResult::TooLong:
            return "the data decompresses to more bytes than declared";
        case DecodeResult::TooShort:
            return "the data decompresses to fewer bytes than declared";
        case DecodeResult::BadData:
            return "the compressed data is invalid";
    }
    return "unknown decoding error";
}

// Each tag byte describes up to eight items, lowest bit first: 0 is a literal byte, 1 a two-byte
// reference with a window index in its upper 12 bits. Every output byte is also written to the
// window, where later references find it.
DecodeResult Lz77Decompress(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out,
                            std::size_t outSize) {
    std::array<std::uint8_t, kWindow> window{};
    // The first output byte goes to slot 1, since index 0 in a reference means the end of the
    // chunk. The encoder's `from + 1` relies on the same start.
    std::size_t w = 1;
    std::size_t ip = 0;
    std::size_t op = 0;
    // Data that stops cleanly between items, with everything delivered, is accepted even
    // without the end marker.
    auto finished = [&] { return op == outSize ? DecodeResult::Ok : DecodeResult::TooShort; };
    while (ip < inSize) {
        unsigned tag = in[ip++];
        for (int bit = 0; bit < 8; ++bit, tag >>= 1) {
            if ((tag & 1) == 0) {
                // Input is tested before output: unused bits of the last tag byte are 0 and look
                // like literals, and must not count as excess data.
                if (ip >= inSize) return finished();
                if (op >= outSize) return DecodeResult::TooLong;
                std::uint8_t b = in[ip++];
                out[op++] = b;
                window[w] = b;
                w = (w + 1) & kWindowMask;
            } else {
                // A set bit promises two bytes, so running out here is an error even when all the
                // output has been delivered.
                if (inSize - ip < 2) return DecodeResult::Truncated;
                unsigned v = in[ip] | (unsigned{in[ip + 1]} << 8);
                ip += 2;
                std::size_t offset = v >> 4;
                if (offset == 0) return finished();
                std::size_t count = (v & 0xF) + 2;
                // `op` never exceeds `outSize`, so the subtraction cannot wrap; the whole copy is
                // checked before its first byte is written.
                if (outSize - op < count) return DecodeResult::TooLong;
                // Goes byte by byte because source and destination may overlap. After one literal
                // 'a' in slot 1, the reference 0x0012 (index 1, length 4) reads slots 1 to 4 while
                // filling 2 to 5, giving four more 'a's.
                for (std::size_t k = 0; k < count; ++k) {
                    std::uint8_t b = window[offset];
                    out[op++] = b;
                    window[w] = b;
                    offset = (offset + 1) & kWindowMask;
                    w = (w + 1) & kWindowMask;
                }
            }
        }
    }
    return finished();
}

void Lz77Compress(const std::uint8_t* in, std::size_t size, std::vector<std::uint8_t>& out) {
    // `head` holds the newest position for each hash and `prev` the one before it with the same
    // hash, indexed by position modulo the window; -1 ends a chain.
    std::vector<std::int32_t> head(std::size_t{1} << kHashBits, -1);
    std::array<std::int32_t, kWindow> prev;
    prev.fill(-1);
    out.reserve(out.size() + size + size / 8 + 4);

    // Kept as an index, since growing `out` may move its bytes. The tag's bits are filled in as
    // its items are emitted.
    std::size_t tagPos = out.size();
    out.push_back(0);
    int bit = 0;
    auto nextItem = [&] {
        if (bit == 8) {
            tagPos = out.size();
            out.push_back(0);
            bit = 0;
        }
    };
    auto insert = [&](std::size_t pos) {
        if (pos + 2 >= size) return;
        std::uint32_t h = Hash3(in + pos);
        prev[pos & kWindowMask] = head[h];
        head[h] = static_cast<std::int32_t>(pos);
    };
    // The longest earlier match for position i, among those the decoder can address: the
    // source's window index (j + 1) & 0xFFF must not be 0, which would end the chunk.
    auto longestMatch = [&](std::size_t i, std::size_t& bestFrom) {
        std::size_t best = 0;
        if (i + 2 >= size) return best;
        std::size_t limit = std::min(kMaxMatch, size - i);
        int chain = 0;
        for (std::int32_t j = head[Hash3(in + i)]; j >= 0 && chain < kMaxChain;
             j = prev[static_cast<std::size_t>(j) & kWindowMask], ++chain) {
            auto from = static_cast<std::size_t>(j);
            // Chains run from newest to oldest, so everything after this candidate is further away
            // still.
            if (i - from > kMaxDistance) break;
            // Position 4095 would have index 0. Older candidates may still be usable, so the
            // search goes on.
            if (((from + 1) & kWindowMask) == 0) continue;
            // A candidate can only beat `best` if it also matches at that offset, so one
            // comparison rejects most others. `best` is below `limit` here, which keeps the read
            // inside the input.
            if (in[from + best] != in[i + best]) continue;
            std::size_t len = 0;
            while (len < limit && in[from + len] == in[i + len]) ++len;
            if (len > best) {
                best = len;
                bestFrom = from;
                if (len == limit) break;
            }
        }
        return best;
    };

    auto emitLiteral = [&](std::size_t pos) {
        nextItem();
        out.push_back(in[pos]);
        ++bit;
    };
    auto emitMatch = [&](std::size_t from, std::size_t len) {
        nextItem();
        out[tagPos] = static_cast<std::uint8_t>(out[tagPos] | (1u << bit));
        // A match of 3 bytes from position 0 gives index 1 and length field 1, so 0x0011, stored
        // as 0x11 0x00.
        auto v = static_cast<std::uint16_t>((((from + 1) & kWindowMask) << 4) | (len - 2));
        out.push_back(static_cast<std::uint8_t>(v & 0xFF));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        ++bit;
    };

    std::size_t i = 0;
    while (i < size) {
        std::size_t from = 0;
        std::size_t len = longestMatch(i, from);
        bool inserted = false;
        if (len >= kMinMatch && len < kMaxMatch) {
            // One step of lazy matching: a longer match one byte on is worth a literal.
            insert(i);
            inserted = true;
            std::size_t nextFrom = 0;
            std::size_t nextLen = longestMatch(i + 1, nextFrom);
            if (nextLen > len) {
                emitLiteral(i);
                ++i;
                len = nextLen;
                from = nextFrom;
                // `i` has moved on to a position that is not in the chains yet.
                inserted = false;
            }
        }
        if (len >= kMinMatch) {
            emitMatch(from, len);
            // Every position the match covers is entered so later data can refer to it, but
            // position i only once: a second insert would link it to itself and the search would
            // circle there.
            for (std::size_t p = inserted ? i + 1 : i; p < i + len; ++p) insert(p);
            i += len;
        } else {
            emitLiteral(i);
            if (!inserted) insert(i);
            ++i;
        }
    }
    // The end marker is an ordinary item and may need a new tag byte. Empty input therefore
    // encodes as 0x01 0x00 0x00.
    nextItem();
    out[tagPos] = static_cast<std::uint8_t>(out[tagPos] | (1u << bit));
    out.push_back(0);
    out.push_back(0);
}

}  // namespace mosaico::hpi
