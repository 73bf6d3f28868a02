// A non-blocking open, a check of the open file's kind, then an ordinary buffered stream.
#include "common/regular_file.hpp"

#include <cerrno>
#include <cstring>

#include "common/platform.hpp"

namespace mosaico {

int OpenRegularFileDescriptor(const std::filesystem::path& path, std::string& why,
                              std::uint64_t* size) {
    // Opening never waits for a writer (a FIFO).
    const int fd = platform::OpenForReading(path);
    if (fd < 0) {
        why = std::strerror(errno);
        return -1;
    }
    platform::FileStatus info;
    if (platform::StatFile(fd, info) != 0) {
        why = std::strerror(errno);
        platform::CloseFile(fd);
        return -1;
    }
    if (!info.regular) {
        why = "it is no regular file";
        platform::CloseFile(fd);
        return -1;
    }
    if (size != nullptr) *size = info.size;
    return fd;
}

std::FILE* OpenRegularFile(const std::filesystem::path& path, std::string& why,
                           std::uint64_t* size) {
    const int fd = OpenRegularFileDescriptor(path, why, size);
    if (fd < 0) return nullptr;
    std::FILE* file = platform::StreamFromDescriptor(fd, "rb");
    if (file == nullptr) {
        why = std::strerror(errno);
        platform::CloseFile(fd);
    }
    return file;
}

}  // namespace mosaico
