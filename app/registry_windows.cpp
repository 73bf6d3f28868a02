/*
 * Looks up and deletes keys below the current user's registry root through the wide-character
 * Win32 calls, so UTF-8 key names are widened first. Deletion takes its result from the existence
 * check.
 */
#include <shlobj.h>
#include <windows.h>

#include "app/registry.hpp"
#include "common/platform.hpp"

namespace mosaico::gui {

namespace {

std::wstring Widen(std::string_view utf8) { return platform::PathFromUtf8(utf8).native(); }

}  // namespace

bool UserRegistryKeyExists(std::string_view subkey) {
    HKEY key = nullptr;
    // Any failure to open counts as absent, even a refused read.
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, Widen(subkey).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return false;
    }
    ::RegCloseKey(key);
    return true;
}

bool DeleteUserRegistryTree(std::string_view subkey) {
    const LSTATUS status = ::RegDeleteTreeW(HKEY_CURRENT_USER, Widen(subkey).c_str());
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) {
        ::RegDeleteKeyW(HKEY_CURRENT_USER, Widen(subkey).c_str());
    }
    // Looks again instead of trusting the status, so a key that never existed counts as gone.
    return !UserRegistryKeyExists(subkey);
}

void NotifyAssociationsChanged() {
    ::SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
}

}  // namespace mosaico::gui
