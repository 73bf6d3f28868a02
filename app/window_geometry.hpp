// Small helpers the windows share: fixed client sizes and centring.
#pragma once

class QWidget;

namespace mosaico::gui {

// Gives `window` a fixed client area of width × height pixels.
void FixClientSize(QWidget* window, int width, int height);

// Moves `window` to the middle of the screen it is on (the primary screen at first).
void CenterOnDesktop(QWidget* window);

}  // namespace mosaico::gui
