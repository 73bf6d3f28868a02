// Filling the new TileIndex beside a full build's scan.
#pragma once

#include <vector>

#include "common/helper_thread.hpp"
#include "tiles/tile_index.hpp"

namespace mosaico {

// Fills a TileIndex on a helper thread while the scan goes on: building the chains is a
// good part of a full build's cost. Batches are handed over only when the helper is idle,
// so the scan never waits for it; they are inserted in the order they were met. The last
// batch goes to the helper too (close()), so that its insertions go on while the caller
// commits the files, and finish() only waits for them. In a build without threads every
// batch is inserted in place when offered.
class IndexFeeder {
  public:
    explicit IndexFeeder(TileIndex& index) : index_(index) {}

    // Takes the refs in `batch` (leaving it empty) when the helper is idle.
    void offer(std::vector<TileRef>& batch) {
        if (batch.empty()) return;
        if (!helper_.threaded()) return insert(batch);
        if (!helper_.idle()) return;
        work_.swap(batch);
        helper_.run([this] { insert(work_); });
    }
    // Hands over the refs left in `batch` (leaving it empty), to be inserted after the
    // helper's batch in hand; nothing more may be offered.
    void close(std::vector<TileRef>& batch) {
        last_.swap(batch);
        helper_.close([this] { insert(last_); });
    }
    // Waits until every ref offered and handed over is in the index, then stops the helper.
    void finish() { helper_.finish(); }

  private:
    void insert(std::vector<TileRef>& batch) {
        for (const auto& ref : batch) index_.insert(ref);
        batch.clear();
    }

    TileIndex& index_;
    std::vector<TileRef> work_;
    std::vector<TileRef> last_;
    HelperThread helper_;  // last: it ends before the batches it inserts go
};

}  // namespace mosaico
