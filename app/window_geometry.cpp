// Fixed sizes and centring.
#include "app/window_geometry.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace mosaico::gui {

void FixClientSize(QWidget* window, int width, int height) { window->setFixedSize(width, height); }

void CenterOnDesktop(QWidget* window) {
    QScreen* screen =
        window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect area = screen->availableGeometry();
    const QSize frame = window->frameGeometry().size().expandedTo(window->size());
    window->move(area.x() + (area.width() - frame.width()) / 2,
                 area.y() + (area.height() - frame.height()) / 2);
}

}  // namespace mosaico::gui
