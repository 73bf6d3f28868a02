// The test helpers on Windows.
#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>
#include <windows.h>

#include "common/platform.hpp"
#include "tests/support/process.hpp"

namespace mosaico::test {

namespace {

std::wstring Widen(std::string_view utf8) { return platform::PathFromUtf8(utf8).native(); }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

int MakeFifo(const std::filesystem::path&) {
    errno = ENOSYS;
    return -1;
}

void SetEnvironment(const char* name, const std::optional<std::string>& value) {
    const std::wstring wideName = Widen(name);
    const std::wstring wideValue = value ? Widen(*value) : std::wstring();
    // The C runtime's copy (getenv) and the system's (child processes, Qt).
    ::_wputenv_s(wideName.c_str(), wideValue.c_str());
    ::SetEnvironmentVariableW(wideName.c_str(), value ? wideValue.c_str() : nullptr);
}

std::filesystem::path MakeTemporaryFolder(std::string_view prefix) {
    std::random_device device;
    std::mt19937_64 random((std::uint64_t{device()} << 32) ^ device() ^ ::GetCurrentProcessId());
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, "%012llx",
                      static_cast<unsigned long long>(random() & 0xffffffffffffull));
        auto folder = base / platform::PathFromUtf8(std::string(prefix) + suffix);
        if (::CreateDirectoryW(folder.c_str(), nullptr)) return folder;
        if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                            "cannot make a temporary folder");
}

namespace {

// One word of a command line, quoted so that CommandLineToArgvW gives it back unchanged.
std::wstring QuoteArgument(const std::wstring& word) {
    if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) return word;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            quoted.append(backslashes * 2 + 1, L'\\');
        else
            quoted.append(backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

HANDLE InheritableFile(const std::filesystem::path& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return ::CreateFileW(path.c_str(), access, kShareAll, &inherit, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Under the tests' wine runner (which names its log in MOSAICO_WINE_RETRIES), wine now and
// then fails to start a process with ERROR_INTERNAL_ERROR: the child died in wine's own
// start-up, before a line of it ran. That start is tried once more, and written in the log
// so the test run counts it. Anywhere else the failure stands.
bool NoteWineRestart(const std::wstring& commandLine) {
    const wchar_t* log = ::_wgetenv(L"MOSAICO_WINE_RETRIES");
    if (log == nullptr || *log == L'\0') return false;
    // The runner gives a Unix path; wine's Z: drive is the Unix root.
    std::wstring path = log;
    if (path.front() == L'/') path = L"Z:" + path;
    if (std::FILE* file = ::_wfopen(path.c_str(), L"a")) {
        std::fprintf(file, "could not be started (error %d), started again: %ls\n",
                     ERROR_INTERNAL_ERROR, commandLine.c_str());
        std::fclose(file);
    }
    return true;
}

}  // namespace

int RunProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::filesystem::path& cwd, const std::filesystem::path& out,
               const std::filesystem::path& err, std::string* ending) {
    std::wstring commandLine = QuoteArgument(program.native());
    for (const auto& arg : args) commandLine += L" " + QuoteArgument(Widen(arg));
    HANDLE input = InheritableFile(L"NUL", GENERIC_READ, OPEN_EXISTING);
    HANDLE output = InheritableFile(out, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE error = InheritableFile(err, GENERIC_WRITE, CREATE_ALWAYS);
    int status = -1;
    auto say = [ending](std::string what) {
        if (ending) *ending = std::move(what);
    };
    if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE ||
        error == INVALID_HANDLE_VALUE) {
        say("could not be started: its standard streams could not be opened (error " +
            std::to_string(::GetLastError()) + ")");
    } else {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = input;
        startup.hStdOutput = output;
        startup.hStdError = error;
        PROCESS_INFORMATION process{};
        auto start = [&] {
            return ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                    CREATE_NO_WINDOW, nullptr, cwd.empty() ? nullptr : cwd.c_str(),
                                    &startup, &process);
        };
        BOOL started = start();
        if (!started && ::GetLastError() == ERROR_INTERNAL_ERROR && NoteWineRestart(commandLine))
            started = start();
        if (started) {
            ::WaitForSingleObject(process.hProcess, INFINITE);
            DWORD code = 0;
            if (!::GetExitCodeProcess(process.hProcess, &code)) {
                say("ended, with no exit code to be had (error " +
                    std::to_string(::GetLastError()) + ")");
            } else if (code >= 0xC0000000u) {
                // An unhandled exception: 0xC0000005 access violation, 0xC00000FD stack
                // overflow, 0xC0000374 heap corruption, 0xC0000409 a failed stack check...
                char hex[16];
                std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
                say(std::string("ended by exception ") + hex);
            } else {
                status = static_cast<int>(code);
            }
            ::CloseHandle(process.hThread);
            ::CloseHandle(process.hProcess);
        } else {
            say("could not be started (error " + std::to_string(::GetLastError()) + ")");
        }
    }
    for (HANDLE handle : {input, output, error}) {
        if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    }
    return status;
}

}  // namespace mosaico::test
