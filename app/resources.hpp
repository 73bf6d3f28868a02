// The program's built-in resources: its icon and the MIME package.
#pragma once

#include <QIcon>

namespace mosaico::gui {

// Registers the program's built-in resources (icons, the MIME package); idempotent.
void InitResources();

// The program's icon, a small mosaic of tiles, in every size it ships.
QIcon ProgramIcon();

}  // namespace mosaico::gui
