// Paths between the windows' QStrings and the core's std::filesystem::path, never through a
// narrow string in the system's code page: on Windows from and to UTF-16 as they are, on
// other systems in the file names' own encoding, as Qt itself opens files.
#pragma once

#include <filesystem>

#include <QString>

namespace mosaico::gui {

std::filesystem::path PathFromQString(const QString& path);

// The path as the windows show it, with the system's own separators.
QString ShownPath(const std::filesystem::path& path);
QString ShownPath(const QString& path);

}  // namespace mosaico::gui
