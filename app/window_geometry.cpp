// Fixed sizes, centring, the icon and the link label.
#include "app/window_geometry.hpp"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>

// Resources of a static library are registered by hand, outside any namespace.
static void InitMosaicoResources() { Q_INIT_RESOURCE(mosaico); }

namespace mosaico::gui {

void InitResources() {
    static const bool done = (InitMosaicoResources(), true);
    (void)done;
}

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

QIcon ProgramIcon() {
    InitResources();
    QIcon icon;
    for (const char* size : {"16", "32", "48", "256"}) {
        icon.addFile(QStringLiteral(":/mosaico/mosaico-%1.png").arg(QLatin1String(size)));
    }
    return icon;
}

LinkLabel::LinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setCursor(Qt::PointingHandCursor);
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, QColor(0, 0, 255));
    setPalette(colours);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit clicked();
    }
}

}  // namespace mosaico::gui
