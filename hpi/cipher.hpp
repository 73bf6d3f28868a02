// The two ciphers of HPI archives: the whole-file cipher and the per-chunk cipher.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mosaico::hpi {

// The whole-file cipher of an archive whose header key is not 0. Bytes at absolute offsets
// below 20 (the header) are never enciphered; applying it twice gives the bytes back.
class FileCipher {
  public:
    FileCipher() = default;  // header key 0: no cipher
    explicit FileCipher(std::uint32_t headerKey);

    bool active() const { return active_; }
    // Enciphers or deciphers `size` bytes that lie at absolute file offset `offset`.
    void apply(std::uint64_t offset, std::uint8_t* data, std::size_t size) const;
    // The byte at absolute offset `offset`, stored as `stored`, deciphered (or enciphered).
    std::uint8_t apply(std::uint64_t offset, std::uint8_t stored) const {
        if (!active_ || offset < 20) return stored;
        return static_cast<std::uint8_t>(stored ^ (offset & 0xFF) ^ key_);
    }

  private:
    bool active_ = false;
    std::uint8_t key_ = 0;
};

// Chunk cipher, with i the index of the byte within the chunk's data.
void DecipherChunk(std::uint8_t* data, std::size_t size);
void EncipherChunk(std::uint8_t* data, std::size_t size);

}  // namespace mosaico::hpi
