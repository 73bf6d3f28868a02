// The system's registry on Windows: HKEY_LOCAL_MACHINE itself, in its 64-bit view, so that
// the keys below WOW6432Node (where the game's 32-bit installers write) are read as named.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "common/platform.hpp"
#include "gamedata/game_dir.hpp"

namespace mosaico {

namespace {

std::wstring Wide(std::string_view utf8) { return platform::PathFromUtf8(utf8).native(); }

class WindowsRegistry : public RegistrySource {
  public:
    // Asks twice: the first query gives the type and the size in bytes, the second the text. A key
    // that does not open, a missing value or a type other than the two string types gives nullopt.
    std::optional<std::string> ReadString(std::string_view key,
                                          std::string_view value) const override {
        HKEY opened = nullptr;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(key).c_str(), 0,
                            KEY_QUERY_VALUE | KEY_WOW64_64KEY, &opened) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        const std::wstring name = Wide(value);
        std::optional<std::string> text;
        DWORD type = 0;
        DWORD size = 0;
        if (::RegQueryValueExW(opened, name.c_str(), nullptr, &type, nullptr, &size) ==
                ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ)) {
            // One character more than the reported size: a value of 10 bytes gets 6 characters,
            // and the second query is told 12 bytes. The buffer is thus not empty even for a value
            // of size 0.
            std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
            DWORD got = static_cast<DWORD>(data.size() * sizeof(wchar_t));
            if (::RegQueryValueExW(opened, name.c_str(), nullptr, &type,
                                   reinterpret_cast<BYTE*>(data.data()), &got) == ERROR_SUCCESS) {
                // A string may be stored with or without closing nulls, so the text is cut to the
                // bytes that arrived and the nulls at its end are dropped.
                data.resize(got / sizeof(wchar_t));
                while (!data.empty() && data.back() == L'\0') data.pop_back();
                if (type == REG_EXPAND_SZ) data = Expanded(data);
                text = platform::PathToUtf8(std::filesystem::path(data));
            }
        }
        ::RegCloseKey(opened);
        return text;
    }

    std::optional<std::filesystem::path> LocalPath(std::string_view windowsPath) const override {
        if (windowsPath.empty()) return std::nullopt;
        return platform::PathFromUtf8(windowsPath);
    }

  private:
    // The first call gives the length including the closing null, which the last resize takes off.
    // When either call fails, the text is returned unexpanded.
    static std::wstring Expanded(const std::wstring& text) {
        const DWORD size = ::ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
        if (size == 0) return text;
        std::wstring expanded(size, L'\0');
        if (::ExpandEnvironmentStringsW(text.c_str(), expanded.data(), size) == 0) return text;
        expanded.resize(size - 1);
        return expanded;
    }
};

}  // namespace

std::unique_ptr<RegistrySource> SystemRegistry() { return std::make_unique<WindowsRegistry>(); }

}  // namespace mosaico
