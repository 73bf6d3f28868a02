// The whole-file and chunk ciphers of HPI archives, 16 bytes at a time where the processor
// can.
#include "hpi/cipher.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mosaico::hpi {

namespace {

#if defined(__SSE2__)
// The 16 byte values (first + 0) .. (first + 15), each modulo 256.
__m128i Ramp(std::uint8_t first) {
    // The additions wrap within each byte, so a ramp from 250 runs to 255 and goes on from 0.
    return _mm_add_epi8(_mm_set1_epi8(static_cast<char>(first)),
                        _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}
#endif

}  // namespace

// For a header key of one byte this rotates it left by two bits: 0x7D gives 0xF5. Whether the
// cipher is active depends on the whole header key, since key_ can be 0 when the header key is
// not.
FileCipher::FileCipher(std::uint32_t headerKey)
    : active_(headerKey != 0),
      key_(static_cast<std::uint8_t>(((headerKey << 2) | (headerKey >> 6)) & 0xFF)) {}

void FileCipher::apply(std::uint64_t offset, std::uint8_t* data, std::size_t size) const {
    if (!active_) return;
    std::size_t i = 0;
    // Passes the header bytes one by one, so that the blocks below start at offset 20 or later.
    // With offset 16 four bytes go here and the ramp starts at 20.
    for (; i < size && offset + i < 20; ++i) data[i] = apply(offset + i, data[i]);
#if defined(__SSE2__)
    const __m128i key = _mm_set1_epi8(static_cast<char>(key_));
    const __m128i step = _mm_set1_epi8(16);
    __m128i position = Ramp(static_cast<std::uint8_t>(offset + i));
    for (; i + 16 <= size; i += 16) {
        auto* p = reinterpret_cast<__m128i*>(data + i);
        _mm_storeu_si128(p, _mm_xor_si128(_mm_loadu_si128(p), _mm_xor_si128(position, key)));
        position = _mm_add_epi8(position, step);
    }
#endif
    for (; i < size; ++i) data[i] = apply(offset + i, data[i]);
}

// Undoes EncipherChunk, so it subtracts first and then XORs. At index 5 the byte 0x41 is
// enciphered to 0x49, and back: 0x49 - 5 = 0x44, XOR 5 = 0x41. The data must begin at the chunk's
// first byte, as the index counts from there.
void DecipherChunk(std::uint8_t* data, std::size_t size) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i step = _mm_set1_epi8(16);
    __m128i index = Ramp(0);
    for (; i + 16 <= size; i += 16) {
        auto* p = reinterpret_cast<__m128i*>(data + i);
        _mm_storeu_si128(p, _mm_xor_si128(_mm_sub_epi8(_mm_loadu_si128(p), index), index));
        index = _mm_add_epi8(index, step);
    }
#endif
    for (; i < size; ++i) {
        auto k = static_cast<std::uint8_t>(i);
        data[i] = static_cast<std::uint8_t>((data[i] - k) ^ k);
    }
}

void EncipherChunk(std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        // Only the low byte of the index is used, so the pattern repeats every 256 bytes.
        auto k = static_cast<std::uint8_t>(i);
        data[i] = static_cast<std::uint8_t>((data[i] ^ k) + k);
    }
}

}  // namespace mosaico::hpi
