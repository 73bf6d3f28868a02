// A job's 64-bit progress on a QProgressBar, whose range is an int.
#pragma once

#include <cstdint>

class QProgressBar;

namespace mosaico::gui {

// Sets the range 0..maximum, cut to what an int holds. A maximum of 0 gives an empty bar of
// range 0..1, since 0..0 would turn the bar into a busy indicator.
void SetBarMaximum(QProgressBar& bar, std::int64_t maximum);

// Sets the value, kept within the bar's range.
void SetBarPosition(QProgressBar& bar, std::int64_t position);

}  // namespace mosaico::gui
