// The set of fingerprints a build has met.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mosaico {

// The fingerprints met so far in this build: an open-addressing set, far quicker to probe
// than the index's chains, which may hold ten entries each.
class SeenTiles {
  public:
    // Sized for `expected` fingerprints without growing (up to a cap): growing costs more
    // than all the probes.
    explicit SeenTiles(std::int64_t expected) {
        std::size_t slots = 1 << 12;
        while (slots < static_cast<std::uint64_t>(expected) * 2 && slots < (std::size_t{1} << 23))
            slots *= 2;
        slots_.assign(slots, 0);
        mask_ = slots - 1;
    }
    // Brings the slot of crc into the cache ahead of a contains().
    void prefetch(std::uint64_t crc) const { __builtin_prefetch(&slots_[Slot(crc)]); }
    bool contains(std::uint64_t crc) const {
        if (crc == 0) return zero_;
        for (std::size_t i = Slot(crc);; i = (i + 1) & mask_) {
            if (slots_[i] == crc) return true;
            if (slots_[i] == 0) return false;
        }
    }
    void insert(std::uint64_t crc) {
        if (crc == 0) {
            zero_ = true;
            return;
        }
        if (2 * (count_ + 1) > slots_.size()) grow();
        place(crc);
        ++count_;
    }

  private:
    std::size_t Slot(std::uint64_t crc) const {
        return static_cast<std::size_t>((crc * 0x9E3779B97F4A7C15ULL) >> 32) & mask_;
    }
    void place(std::uint64_t crc) {
        std::size_t i = Slot(crc);
        while (slots_[i] != 0) i = (i + 1) & mask_;
        slots_[i] = crc;
    }
    void grow() {
        std::vector<std::uint64_t> old(slots_.size() * 2, 0);
        old.swap(slots_);
        mask_ = slots_.size() - 1;
        for (std::uint64_t crc : old)
            if (crc != 0) place(crc);
    }

    std::vector<std::uint64_t> slots_;
    std::size_t mask_ = 0;
    std::size_t count_ = 0;
    bool zero_ = false;
};

}  // namespace mosaico
