// Small helpers the windows share: fixed client sizes, centring, the program's icon.
#pragma once

#include <QIcon>
#include <QLabel>

class QWidget;

namespace mosaico::gui {

// Gives `window` a fixed client area of width × height pixels.
void FixClientSize(QWidget* window, int width, int height);

// Moves `window` to the middle of the screen it is on (the primary screen at first).
void CenterOnDesktop(QWidget* window);

// Registers the program's built-in resources (icons, the MIME package); idempotent.
void InitResources();

// The program's icon, a small mosaic of tiles, in every size it ships.
QIcon ProgramIcon();

// A label that acts as a link: blue text, a hand cursor and a clicked signal.
class LinkLabel : public QLabel {
    Q_OBJECT
  public:
    explicit LinkLabel(const QString& text, QWidget* parent = nullptr);

  signals:
    void clicked();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace mosaico::gui
