// The window's use of the Windows registry and shell: its settings key, the key Qt's file
// dialogs leave, and the note to the shell that associations changed. Elsewhere there is no
// registry: no key exists, every key is gone, and there is nobody to tell.
#pragma once

#include <string_view>

namespace mosaico::gui {

// True when the key `subkey` ("Software\Brightforges\Mosaico") exists below
// HKEY_CURRENT_USER.
bool UserRegistryKeyExists(std::string_view subkey);

// Removes the key `subkey` below HKEY_CURRENT_USER with everything below it; true when it
// is gone afterwards.
bool DeleteUserRegistryTree(std::string_view subkey);

// Tells the shell that file associations changed (SHChangeNotify), so that it shows and
// opens files the new way at once.
void NotifyAssociationsChanged();

}  // namespace mosaico::gui
