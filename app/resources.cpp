// Registering the built-in resources, and the icon made of them.
#include "app/resources.hpp"

#include <system_error>

// Resources of a static library are registered by hand, outside any namespace.
static void InitMosaicoResources() { Q_INIT_RESOURCE(mosaico); }

namespace mosaico::gui {

void InitResources() {
    static const bool done = (InitMosaicoResources(), true);
    (void)done;
}

std::filesystem::path HelpPagePath(const std::filesystem::path& executablePath) {
    const std::filesystem::path folder = executablePath.parent_path();
    const std::filesystem::path beside = folder / "README.html";
    std::error_code ec;
    if (std::filesystem::is_regular_file(beside, ec)) return beside;
    return folder.parent_path() / "share" / "doc" / "mosaico" / "README.html";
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
