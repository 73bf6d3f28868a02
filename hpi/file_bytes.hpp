// A file's content as the reader hands it out, in a buffer that is never zero-filled.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace mosaico::hpi {

class Archive;

// The bytes of one file, read-only once made. Zero-filling a buffer of many megabytes only
// for the decoder to overwrite it costs a pass over memory, so the buffer is allocated
// unset; a FileBytes can only be made by copying bytes in, or by the reader, which hands one
// out only once every byte of it has been decoded or read (a short decode is an error).
class FileBytes {
  public:
    FileBytes() = default;
    explicit FileBytes(std::span<const std::uint8_t> bytes) : FileBytes(bytes.size()) {
        std::copy(bytes.begin(), bytes.end(), bytes_.get());
    }
    FileBytes(FileBytes&&) noexcept = default;
    FileBytes& operator=(FileBytes&&) noexcept = default;

    const std::uint8_t* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const std::uint8_t* begin() const { return bytes_.get(); }
    const std::uint8_t* end() const { return bytes_.get() + size_; }
    const std::uint8_t& operator[](std::size_t i) const { return bytes_[i]; }
    friend bool operator==(const FileBytes& a, std::span<const std::uint8_t> b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

  private:
    friend class Archive;
    // `size` bytes not yet written: whoever makes one writes every byte before handing it on.
    explicit FileBytes(std::size_t size)
        : bytes_(size == 0 ? nullptr : new std::uint8_t[size]), size_(size) {}
    std::uint8_t* writable() { return bytes_.get(); }

    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_ = 0;
};

}  // namespace mosaico::hpi
