/*
 * Fits 64-bit progress into a QProgressBar by clamping; the range has to be set first, since a
 * position is capped at the bar's current maximum.
 */
#include "app/progress_bar.hpp"

#include <algorithm>
#include <limits>

#include <QProgressBar>

namespace mosaico::gui {

void SetBarMaximum(QProgressBar& bar, std::int64_t maximum) {
    const int top =
        static_cast<int>(std::clamp<std::int64_t>(maximum, 0, std::numeric_limits<int>::max()));
    bar.setRange(0, top > 0 ? top : 1);
}

void SetBarPosition(QProgressBar& bar, std::int64_t position) {
    bar.setValue(static_cast<int>(std::clamp<std::int64_t>(position, 0, bar.maximum())));
}

}  // namespace mosaico::gui
