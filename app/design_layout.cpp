// The designed layout and the fitting of windows to their screen.
#include "app/design_layout.hpp"

#include <algorithm>

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace mosaico::gui {

namespace {

// One axis of a control's rectangle: start and length, in a client `extent` designed as
// `designed`.
std::pair<int, int> Follow1(Follow rule, int start, int length, int extent, int designed) {
    const int d = extent - designed;
    // A designed extent of zero has no ratio, so the scale falls back to 1 instead of dividing by
    // zero.
    const double scale = designed > 0 ? static_cast<double>(extent) / designed : 1.0;
    switch (rule) {
        case Follow::Stay:
            return {start, length};
        case Follow::FarEdge:
            return {start + d, length};
        case Follow::Stretch:
            // Designed 300 and now 180 gives d = -120, so a control 100 long would get -20 and
            // ends at 0.
            return {start, std::max(0, length + d)};
        case Follow::Share: {
            // Both edges are rounded, not the length, so neighbours that share an edge still meet:
            // with 300 shrunk to 200, an edge at 101 lands on 67 for both.
            const int from = static_cast<int>(start * scale + 0.5);
            const int to = static_cast<int>((start + length) * scale + 0.5);
            return {from, std::max(0, to - from)};
        }
        case Follow::Centre:
            // Start 100, length 50, 400 shrunk to 300: the centre 125 moves to 93.75, less 25 plus
            // 0.5 is 69.25, so the start is 69.
            return {static_cast<int>((start + length / 2.0) * scale - length / 2.0 + 0.5), length};
    }
    return {start, length};
}

}  // namespace

DesignLayout::DesignLayout(QWidget* client, QSize designed, QSize minimum)
    : QLayout(client), designed_(designed), minimum_(minimum) {
    setContentsMargins(0, 0, 0, 0);
    setSizeConstraint(QLayout::SetDefaultConstraint);
}

DesignLayout::~DesignLayout() {
    // Deletes the layout items only; the controls belong to their parent widget.
    for (Entry& entry : entries_) delete entry.item;
}

void DesignLayout::place(QWidget* control, QRect designed, Follow horizontal, Follow vertical,
                         bool ownSize) {
    // Makes the control a child of the client, so the coordinates below count from the client's
    // corner.
    addChildWidget(control);
    entries_.append({new QWidgetItem(control), designed, horizontal, vertical, ownSize});
    control->setGeometry(designed.topLeft().x(), designed.top(),
                         ownSize ? control->width() : designed.width(),
                         ownSize ? control->height() : designed.height());
    invalidate();
}

void DesignLayout::addItem(QLayoutItem* item) {
    // Items come through place(), which knows where they go; anything else stays where it is.
    entries_.append({item, item->geometry(), Follow::Stay, Follow::Stay, true});
}

// Qt walks a layout by raising the index until it gets null, so an index past the end must be
// answered, not asserted.
QLayoutItem* DesignLayout::itemAt(int index) const {
    return index >= 0 && index < entries_.size() ? entries_[index].item : nullptr;
}

// The caller owns the returned item from here on, and later entries move down by one index.
QLayoutItem* DesignLayout::takeAt(int index) {
    if (index < 0 || index >= entries_.size()) return nullptr;
    QLayoutItem* item = entries_[index].item;
    entries_.removeAt(index);
    return item;
}

void DesignLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    for (const Entry& entry : entries_) {
        QWidget* control = entry.item->widget();
        // Spacers and nested layouts have no widget and are left alone.
        if (control == nullptr) continue;
        // Worked out from the designed rectangle, not the current one, so rounding errors don't
        // add up over repeated resizes.
        const auto [x, width] = Follow1(entry.horizontal, entry.designed.x(),
                                        entry.designed.width(), rect.width(), designed_.width());
        const auto [y, height] =
            Follow1(entry.vertical, entry.designed.y(), entry.designed.height(), rect.height(),
                    designed_.height());
        // The position still comes from the designed size, even where the control's own size
        // differs.
        if (entry.ownSize) {
            control->move(rect.x() + x, rect.y() + y);
        } else {
            control->setGeometry(rect.x() + x, rect.y() + y, width, height);
        }
    }
}

QSize FittedClientSize(QSize designed, QSize minimum, const QRect& available,
                       const QMargins& frame) {
    // With 800x600 available and a frame of 4, 30, 4, 4, the client may take 792x566. The minimum
    // is applied last, so on a still smaller screen the window overhangs.
    const int width = available.width() - frame.left() - frame.right();
    const int height = available.height() - frame.top() - frame.bottom();
    return {std::max(minimum.width(), std::min(designed.width(), width)),
            std::max(minimum.height(), std::min(designed.height(), height))};
}

namespace {

// Event filter that fits the window just before it handles its show event; as the window's child
// it is deleted along with it.
class ScreenFitting : public QObject {
  public:
    ScreenFitting(QWidget* window, QWidget* client, QSize designed, QSize minimum)
        : QObject(window),
          window_(window),
          client_(client),
          designed_(designed),
          minimum_(minimum) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Spontaneous show events come from the window system, such as a restore after minimising,
        // and must not undo the current size. Returning false lets the event travel on.
        if (watched == window_ && event->type() == QEvent::Show && !event->spontaneous()) Fit();
        return false;
    }

  private:
    void Fit() {
        const QScreen* screen =
            window_->screen() != nullptr ? window_->screen() : QGuiApplication::primaryScreen();
        if (screen == nullptr) return;
        // Until the window system has framed the window, a usual frame stands in.
        QMargins frame = window_->windowHandle() != nullptr
                             ? window_->windowHandle()->frameMargins()
                             : QMargins();
        if (frame.isNull()) frame = QMargins(4, 30, 4, 4);
        // What the window adds around its client area (a menu bar) stays as it is.
        const QSize extra = window_->size() - client_->size();
        // Never larger than designed, so that it cannot be maximised into a blank window.
        window_->setMaximumSize(designed_ + extra);
        // resize() acts on the whole window, so both bounds include the extra; it is zero when the
        // client is the window itself.
        window_->resize(FittedClientSize(designed_ + extra, minimum_ + extra,
                                         screen->availableGeometry(), frame));
    }

    QWidget* window_;
    QWidget* client_;
    QSize designed_;
    QSize minimum_;
};

}  // namespace

void FitScreenWhenShown(QWidget* window, QWidget* client, QSize designed, QSize minimum) {
    client->setMinimumSize(minimum);
    // A fixed border: the title bar offers no maximise button.
    Qt::WindowFlags flags = (window->windowFlags() & Qt::WindowType_Mask) |
                            Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    // Only a plain window gets the minimise button; dialogs go without.
    if ((window->windowFlags() & Qt::WindowType_Mask) == Qt::Window)
        flags |= Qt::WindowMinimizeButtonHint;
    // Changing the flags hides a window that is already visible, so this belongs before the first
    // show.
    window->setWindowFlags(flags);
    window->installEventFilter(new ScreenFitting(window, client, designed, minimum));
}

}  // namespace mosaico::gui
