// A JobObserver that records everything a job shows, for the packing tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "packing/repack.hpp"

namespace mosaico::test {

class RecordingObserver : public JobObserver {
  public:
    void setStep(std::string_view text) override { steps.emplace_back(text); }
    void setResult(std::string_view text) override { results.emplace_back(text); }
    bool keepUniqueTiles() override {
        ++keepUniqueReads;
        return keepUnique ? keepUnique() : true;
    }
    void notValidArchive(std::string_view reason) override { notValid.emplace_back(reason); }
    void reportMissingTiles(std::int32_t count) override { missingReports.push_back(count); }
    void setProgressMaximum(std::int64_t m) override { maximums.push_back(m); }
    void setProgressPosition(std::int64_t p) override { positions.push_back(p); }
    void processPendingEvents() override { ++events; }

    std::function<bool()> keepUnique;
    int keepUniqueReads = 0;
    std::vector<std::string> steps, results, notValid;
    std::vector<std::int32_t> missingReports;
    std::vector<std::int64_t> maximums, positions;
    int events = 0;
};

}  // namespace mosaico::test
