// Registering the built-in resources, and the icon made of them.
#include "app/resources.hpp"

// Resources of a static library are registered by hand, outside any namespace.
static void InitMosaicoResources() { Q_INIT_RESOURCE(mosaico); }

namespace mosaico::gui {

void InitResources() {
    static const bool done = (InitMosaicoResources(), true);
    (void)done;
}

QIcon ProgramIcon() {
    InitResources();
    QIcon icon;
    for (const char* size : {"16", "32", "48", "256"}) {
        icon.addFile(QStringLiteral(":/mosaico/mosaico-%1.png").arg(QLatin1String(size)));
    }
    return icon;
}

}  // namespace mosaico::gui
