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

// The command a desktop runs to open a packed map: the executable's full path, a blank, %f.
// The path is quoted only where desktop entries require it (a blank or another reserved
// character), then in double quotes with ", `, $ and \ escaped and % doubled. Such a path is
// written into the entry as a launcher link of a plain name in the user's data folder
// (RegisterAssociation), so that openers that split the line at blanks take it too.
QString AssociationCommand(const QString& executablePath);

// The Exec line of the desktop entry that $XDG_CONFIG_HOME/mimeapps.list makes the default
// for packed maps, unescaped; empty when there is none.
QString RegisteredAssociationCommand();

// True when the item "Associate msq file with Mosaico" may stay hidden: the registered
// command equals `command` (or starts the same existing program) and the MIME package
// exists; or, when the user has chosen nothing, an installed copy's desktop entry (a
// package's, a user-prefix install's) opens the type with this program. A user's entry
// that leads elsewhere, to a program that no longer exists for one, keeps the item shown.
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
