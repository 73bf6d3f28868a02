// The program's built-in resources: its icon and the MIME package.
#pragma once

#include <filesystem>

#include <QIcon>

namespace mosaico::gui {

// Registers the program's built-in resources (icons, the MIME package); idempotent.
void InitResources();

// The program's icon, a small mosaic of tiles, in every size it ships.
QIcon ProgramIcon();

// The program's help page (the read-me as HTML, README.html): beside the executable (a
// build folder, a portable copy, the Windows zip) when it is there, else in the installed
// documentation folder, <prefix>/share/doc/mosaico beside <prefix>/bin.
std::filesystem::path HelpPagePath(const std::filesystem::path& executablePath);

}  // namespace mosaico::gui
