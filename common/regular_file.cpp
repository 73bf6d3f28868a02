// A non-blocking open, a check of the open file's kind, then an ordinary buffered stream.
#include "common/regular_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mosaico {

std::FILE* OpenRegularFile(const std::filesystem::path& path, std::string& why,
                           std::uint64_t* size) {
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        why = std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        why = "it is no regular file";
        ::close(fd);
        return nullptr;
    }
    if (size != nullptr) *size = static_cast<std::uint64_t>(info.st_size);
    // Reads of a regular file never block; the flag goes anyway, so the stream is plain.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        why = std::strerror(errno);
        ::close(fd);
    }
    return file;
}

}  // namespace mosaico
