// Fixed sizes, centring, and dialogs that Escape does not close.
#include "app/window_geometry.hpp"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace mosaico::gui {

// Sizes windows, centres them and blocks Escape without subclassing them. The last two work
// through event filters that are children of the window, so they live as long as it does. Centring
// takes two stages: a show event places the window with the best frame margins known, and later
// move, resize or activation events correct the position once the real frame is reported.
void FixClientSize(QWidget* window, int width, int height) { window->setFixedSize(width, height); }

// QWidget::move places the frame's corner, so the margins count in the size. A 267 x 127 client
// with margins 8, 31, 8, 8 is 283 x 166 outside; in a 1920 x 1040 area at 0, 0 it goes to 818,
// 437.
QPoint CentredFramePosition(const QRect& area, const QSize& client, const QMargins& frame) {
    const QSize outer = client.grownBy(frame);
    return {area.x() + (area.width() - outer.width()) / 2,
            area.y() + (area.height() - outer.height()) / 2};
}

namespace {

// A widget has no QWindow until its native window is created. Null margins therefore stand for a
// frame not known yet.
QMargins FrameOf(const QWidget* window) {
    const QWindow* handle = window->windowHandle();
    return handle != nullptr ? handle->frameMargins() : QMargins();
}

// Keeps one window centred on the desktop, see CentreOnDesktopWhenShown.
class DesktopCentring : public QObject {
  public:
    explicit DesktopCentring(QWidget* window) : QObject(window), window_(window) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window_) return false;
        switch (event->type()) {
            case QEvent::Show:
                // Shown by the program, not restored from the taskbar.
                if (!event->spontaneous()) {
                    // Remembered so that the later correction moves the window only if the real
                    // frame differs from this one.
                    used_ = FrameInUse();
                    Centre(used_);
                    waitingForFrame_ = true;
                }
                break;
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::WindowActivate:
                // A window manager frames a window after it is mapped, asynchronously.
                if (waitingForFrame_) {
                    const QMargins frame = FrameOf(window_);
                    if (!frame.isNull()) {
                        // Cleared before Centre, whose move sends a further Move event through
                        // this filter; that one must find nothing left to do.
                        waitingForFrame_ = false;
                        if (frame != used_) Centre(frame);
                    }
                }
                break;
            default:
                break;
        }
        // The window still has to handle these events itself, so the filter only watches them.
        return false;
    }

  private:
    QMargins FrameInUse() const {
        const QMargins own = FrameOf(window_);
        if (!own.isNull()) return own;
        for (const QWidget* other : QApplication::topLevelWidgets()) {
            if (other == window_ || !other->isVisible()) continue;
            const QMargins frame = FrameOf(other);
            if (!frame.isNull()) return frame;
        }
        // With no framed window to borrow from, zero margins centre the client area alone until
        // the real frame arrives.
        return {};
    }
    void Centre(const QMargins& frame) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (screen == nullptr) return;
        window_->move(CentredFramePosition(screen->availableGeometry(), window_->size(), frame));
    }

    QWidget* window_;
    QMargins used_;
    bool waitingForFrame_ = false;
};

// Swallows Escape before QDialog turns it into reject().
class EscapeFilter : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        // Returning true stops the event here, so the dialog's own key handling does not see it;
        // other keys pass.
        return static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel);
    }
};

}  // namespace

void CentreOnDesktopWhenShown(QWidget* window) {
    window->installEventFilter(new DesktopCentring(window));
}

void IgnoreEscape(QDialog* dialog) { dialog->installEventFilter(new EscapeFilter(dialog)); }

}  // namespace mosaico::gui
