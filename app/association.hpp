// The file-type association for packed maps (*.msq), per user: the freedesktop way on Linux,
// the registry on Windows.
#pragma once

#include <QString>

namespace mosaico::gui {

inline constexpr const char* kMsqMimeType = "application/x-mosaico-msq";
inline constexpr const char* kDesktopEntryName = "mosaico.desktop";
// The file type's name as a file manager shows it (the MIME package's comment, the Windows
// type's name).
inline constexpr const char* kAssociationTypeName = "Mosaico packed map";

// The command a desktop runs to open a packed map: the executable's full path in double
// quotes (with ", `, $ and \ escaped and % doubled, as desktop entries need), a blank, %f.
QString AssociationCommand(const QString& executablePath);

// The Exec line of the desktop entry that $XDG_CONFIG_HOME/mimeapps.list makes the default
// for packed maps, unescaped; empty when there is none.
QString RegisteredAssociationCommand();

// True when the item "Associate msq file with Mosaico" may stay hidden: the MIME package
// exists under $XDG_DATA_HOME/mime/packages and the registered command equals `command`.
bool AssociationMatches(const QString& command);

// Writes the MIME package, then the desktop entry whose Exec line is `command`, then makes
// it the default in mimeapps.list, and refreshes the desktop's caches when the tools are
// there. Throws Error naming the file that could not be written; what was written before
// stays.
void RegisterAssociation(const QString& command);

// The files involved, for tests and messages. On Windows (app/association_windows.cpp) the
// association is the registry's instead: ".msq" -> "Mosaicofile" (named "Mosaico packed
// map", with "Mosaicofile\DefaultIcon" the program's icon) and
// "Mosaicofile\shell\open\command" under HKEY_CURRENT_USER\Software\Classes, read back
// through HKEY_CLASSES_ROOT; the command is the executable's path in double quotes, a blank
// and %1, and these name the keys.
QString MimePackagePath();
QString DesktopEntryPath();
QString MimeAppsListPath();

// Windows only: the registry key written and read instead of the user's classes (a test's
// own key, "HKEY_CURRENT_USER\Software\...\Classes").
void UseAssociationRoot(const QString& root);

}  // namespace mosaico::gui
