// The test helpers on Linux (and other POSIX systems).
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

#include "tests/support/process.hpp"

namespace mosaico::test {

// Gives the tests FIFOs, environment variables, temporary folders and child processes through
// plain POSIX calls. RunProcess forks, redirects the child's three standard streams, replaces the
// child with the program through execv, and waits, so it returns only once the child has ended or
// the wait itself fails. A failed fork, a failed wait or a death by signal comes back as -1 with
// an explanation in `ending`, whereas MakeTemporaryFolder throws.
int MakeFifo(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0600); }

void SetEnvironment(const char* name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

std::filesystem::path MakeTemporaryFolder(std::string_view prefix) {
    // mkdtemp replaces the six trailing X characters in place, so the template must be a writable
    // string; after success `pattern` holds the path of the new folder.
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    return pattern;
}

int RunProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::filesystem::path& cwd, const std::filesystem::path& out,
               const std::filesystem::path& err, std::string* ending) {
    // Everything the child needs is made before the fork: the child of a process with other
    // threads may only make async-signal-safe calls before exec, and an allocation there
    // waits forever when another thread held the allocator's lock at the fork.
    std::string name = program.string();
    // execv takes pointers to non-const characters, so argv points into these copies, which must
    // stay unchanged until the child has called it.
    std::vector<std::string> words(args);
    std::vector<char*> argv;
    argv.push_back(name.data());
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string folder = cwd.string();
    const std::string outName = out.string();
    const std::string errName = err.string();
    const pid_t pid = ::fork();
    if (pid < 0) {
        if (ending) *ending = std::string("could not be started: ") + std::strerror(errno);
        return -1;
    }
    if (pid == 0) {
        // The folder changes first, so relative `out`, `err` and `program` paths are resolved from
        // `cwd`. Leaving with _exit skips the exit handlers and stream buffers copied from the
        // parent.
        if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(127);
        const int outFd = ::open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int errFd = ::open(errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int inFd = ::open("/dev/null", O_RDONLY);
        if (outFd < 0 || errFd < 0 || inFd < 0) ::_exit(127);
        ::dup2(inFd, STDIN_FILENO);
        ::dup2(outFd, STDOUT_FILENO);
        ::dup2(errFd, STDERR_FILENO);
        ::execv(name.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    // A signal handled by this process can interrupt the wait with EINTR before the child is
    // reaped, so the wait is repeated.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            if (ending) *ending = std::string("could not be waited for: ") + std::strerror(errno);
            return -1;
        }
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (ending) {
        // waitpid was not asked to report stopped children, so a status that is no normal exit
        // means death by signal and WTERMSIG applies.
        const int signal = WTERMSIG(status);
        const char* name = ::strsignal(signal);
        *ending = "killed by signal " + std::to_string(signal) + " (" + (name ? name : "?") + ")";
        if (WCOREDUMP(status)) *ending += ", core dumped";
    }
    return -1;
}

}  // namespace mosaico::test
