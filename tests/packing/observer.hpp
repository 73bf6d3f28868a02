// A RepackObserver that records every event of a job, for the packing tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "packing/repack.hpp"

namespace mosaico::test {

// Turns each callback of a job into an entry in a public member, so that a test can run a job
// first and check the order and values afterwards; assigning a fresh observer between two jobs
// clears the records together with the keepUnique hook.
class RecordingObserver : public RepackObserver {
  public:
    void phase(RepackPhase phase) override { phases.push_back(phase); }
    void tileProcessed(std::int64_t n) override { tiles.push_back(n); }
    void uniqueTilesSoFar(std::int32_t count) override { unique.push_back(count); }
    void missingTilesSoFar(std::int32_t count) override { missing.push_back(count); }
    bool keepUniqueTiles() override {
        ++keepUniqueReads;
        // Calling an empty std::function throws, so an unset hook answers true, and unknown tiles
        // stay in the map by default.
        return keepUnique ? keepUnique() : true;
    }
    // Stored as a string of its own, because a string_view does not keep its characters alive
    // after the call.
    void notValidArchive(std::string_view reason) override { notValid.emplace_back(reason); }
    void tilesMissing(std::int32_t count) override { missingReports.push_back(count); }
    void setProgressMaximum(std::int64_t m) override { maximums.push_back(m); }
    void setProgressPosition(std::int64_t p) override { positions.push_back(p); }
    void processPendingEvents() override { ++events; }

    std::function<bool()> keepUnique;
    int keepUniqueReads = 0;
    std::vector<RepackPhase> phases;
    std::vector<std::int64_t> tiles;
    std::vector<std::int32_t> unique, missing;
    std::vector<std::string> notValid;
    std::vector<std::int32_t> missingReports;
    std::vector<std::int64_t> maximums, positions;
    int events = 0;
};

}  // namespace mosaico::test
