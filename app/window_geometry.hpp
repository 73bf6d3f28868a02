// Small helpers the windows share: fixed client sizes, centring, Escape.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QDialog;
class QWidget;

namespace mosaico::gui {

// Gives `window` a fixed client area of width × height pixels.
void FixClientSize(QWidget* window, int width, int height);

// Where a window's frame goes (QWidget::move) so that the frame, the client area of size
// `client` with the `frame` margins around it, sits in the middle of `area`.
QPoint CentredFramePosition(const QRect& area, const QSize& client, const QMargins& frame);

// Centres `window`, frame counted, on the desktop (the primary screen's work area) each time
// it is shown. Until the window system reports the window's own frame, the frame of another
// framed window of the program stands in for it; when the real one differs, the window is
// centred once more as soon as it is known.
void CentreOnDesktopWhenShown(QWidget* window);

// Makes Escape do nothing in `dialog` (which otherwise closes a QDialog); its close box and
// its buttons still close it.
void IgnoreEscape(QDialog* dialog);

}  // namespace mosaico::gui
