// The UI font: the desktop's own, at the largest size at which the fixed-size windows hold
// all of their texts.
#pragma once

#include <QFont>

namespace mosaico::gui {

// `desktop` (the application's default font) at the largest point size, no larger than its
// own and no smaller than 6, at which every caption, button text and status text of the
// windows fits in its box.
QFont ChooseUiFont(const QFont& desktop);

}  // namespace mosaico::gui
