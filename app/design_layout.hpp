// Windows laid out as designed, that still fit a screen too small for the design.
#pragma once

#include <QLayout>
#include <QList>
#include <QMargins>
#include <QRect>
#include <QSize>

namespace mosaico::gui {

// How a control follows its window along one axis when the client area differs from the
// designed one by d pixels (d < 0 when it is smaller).
enum class Follow {
    Stay,     // position and size as designed
    FarEdge,  // keeps its distance to the right (bottom) edge: moves by d
    Stretch,  // keeps its position, grows or shrinks by d
    Share,    // position and size both scaled by client / designed
    Centre,   // its centre scaled by client / designed, its size as designed
};

// Puts each control at its designed place in a client area of the designed size, so that
// the window looks exactly as designed at 100 % scale on a screen that holds it; in another
// size each control follows its rules, down to `minimum`. A control added with ownSize keeps
// the size it gives itself (a label sized to its text) and gets only its position.
class DesignLayout : public QLayout {
  public:
    DesignLayout(QWidget* client, QSize designed, QSize minimum);
    ~DesignLayout() override;

    void place(QWidget* control, QRect designed, Follow horizontal, Follow vertical = Follow::Stay,
               bool ownSize = false);

    QSize designedSize() const { return designed_; }

    // QLayout
    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override { return static_cast<int>(entries_.size()); }
    QSize sizeHint() const override { return designed_; }
    QSize minimumSize() const override { return minimum_; }
    void setGeometry(const QRect& rect) override;

  private:
    struct Entry {
        QLayoutItem* item;
        QRect designed;
        Follow horizontal;
        Follow vertical;
        bool ownSize;
    };
    QSize designed_;
    QSize minimum_;
    QList<Entry> entries_;
};

// The client size a window gets on showing: the designed size, made smaller (not below
// `minimum`) where the frame around it would not fit in `available`, the screen's work area.
QSize FittedClientSize(QSize designed, QSize minimum, const QRect& available,
                       const QMargins& frame);

// Sizes `window` to fit its screen each time it is shown: its client area `client` (the window
// itself for a dialog) designed at `designed` and never below `minimum`, plus whatever the
// window adds around it (a menu bar), and never above the designed size: the window has a
// fixed border with no maximise button. Install after CentreOnDesktopWhenShown, so that the
// window is sized before it is centred.
void FitScreenWhenShown(QWidget* window, QWidget* client, QSize designed, QSize minimum);

}  // namespace mosaico::gui
