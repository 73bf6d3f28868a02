// The whole-file and chunk ciphers of HPI archives.
#include "hpi/cipher.hpp"

namespace mosaico::hpi {

FileCipher::FileCipher(std::uint32_t headerKey)
    : active_(headerKey != 0),
      key_(static_cast<std::uint8_t>(((headerKey << 2) | (headerKey >> 6)) & 0xFF)) {}

void FileCipher::apply(std::uint64_t offset, std::uint8_t* data, std::size_t size) const {
    if (!active_) return;
    for (std::size_t i = 0; i < size; ++i) data[i] = apply(offset + i, data[i]);
}

void DecipherChunk(std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        auto k = static_cast<std::uint8_t>(i);
        data[i] = static_cast<std::uint8_t>((data[i] - k) ^ k);
    }
}

void EncipherChunk(std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        auto k = static_cast<std::uint8_t>(i);
        data[i] = static_cast<std::uint8_t>((data[i] ^ k) + k);
    }
}

}  // namespace mosaico::hpi
