// What Windows reads from the two programs' files before they run: the manifest (the
// systems they know, paths of any length, Qt's scaling per monitor), the version and the icon.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "common/platform.hpp"
#include "common/version.hpp"

namespace mosaico {
namespace {

// Reads resources out of the two executables without running them and checks what they hold. The
// test maps each program as data through a Module, which frees the mapping when the loop moves on,
// and searches the manifest's text for required fragments. The version strings take a separate
// route, since VersionString opens the file by its path and needs no Module. Both readers turn a
// missing item into an empty string, so it shows up as a failed expectation.
struct Module {
    explicit Module(const char* path)
        : handle(::LoadLibraryExW(platform::PathFromUtf8(path).c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
    ~Module() {
        if (handle != nullptr) ::FreeLibrary(handle);
    }
    std::string resource(LPCWSTR type, LPCWSTR name) const {
        HRSRC found = ::FindResourceW(handle, name, type);
        if (found == nullptr) return {};
        HGLOBAL loaded = ::LoadResource(handle, found);
        const auto* data = static_cast<const char*>(::LockResource(loaded));
        // The resource carries no terminator to rely on, so its size bounds the copy, which stays
        // valid after the module is freed.
        return data == nullptr ? std::string() : std::string(data, ::SizeofResource(handle, found));
    }
    HMODULE handle;
};

std::wstring VersionString(const char* path, const wchar_t* name) {
    const std::wstring file = platform::PathFromUtf8(path).wstring();
    const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), nullptr);
    if (size == 0) return {};
    std::vector<char> info(size);
    if (!::GetFileVersionInfoW(file.c_str(), 0, size, info.data())) return {};
    wchar_t* value = nullptr;
    UINT length = 0;
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    if (!::VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length))
        return {};
    // For strings the length counts the closing null: 6 for "1.2.3", of which 5 characters are
    // kept. A length of 0 is caught first, as the unsigned subtraction would wrap.
    return std::wstring(value, length > 0 ? length - 1 : 0);
}

TEST(ReleaseFiles, BothProgramsCarryManifestVersionAndIcon) {
    const std::wstring version = platform::PathFromUtf8(kVersion).wstring();
    for (const char* path : {MOSAICO_CLI_PATH, MOSAICO_GUI_PATH}) {
        SCOPED_TRACE(path);
        const Module module(path);
        // A failed load ends the whole test here, before any lookup uses the null handle.
        ASSERT_NE(module.handle, nullptr);
        const std::string manifest = module.resource(MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1));
        for (const char* wanted :
             {"<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
              "true</longPathAware>",
              "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // Windows 10 and 11
              ">PerMonitorV2</dpiAwareness>", "level=\"asInvoker\""}) {
            EXPECT_NE(manifest.find(wanted), std::string::npos) << wanted;
        }
        EXPECT_EQ(VersionString(path, L"ProductVersion"), version);
        EXPECT_EQ(VersionString(path, L"ProductName"), L"Mosaico");
        // FindResourceW takes the name before the type, the reverse of resource().
        EXPECT_NE(::FindResourceW(module.handle, L"IDI_ICON1", MAKEINTRESOURCEW(14)), nullptr)
            << "no icon group";
    }
}

}  // namespace
}  // namespace mosaico
