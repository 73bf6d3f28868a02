// A non-blocking open, a check of the open file's kind, then an ordinary buffered stream.
#include "common/regular_file.hpp"

#include <cerrno>
#include <cstring>

#include "common/platform.hpp"

namespace mosaico {

std::FILE* OpenRegularFile(const std::filesystem::path& path, std::string& why,
                           std::uint64_t* size) {
    // Opening never waits for a writer (a FIFO).
    const int fd = platform::OpenForReading(path);
    if (fd < 0) {
        why = std::strerror(errno);
        return nullptr;
    }
    platform::FileStatus info;
    if (platform::StatFile(fd, info) != 0) {
        why = std::strerror(errno);
        platform::CloseFile(fd);
        return nullptr;
    }
    if (!info.regular) {
        why = "it is no regular file";
        platform::CloseFile(fd);
        return nullptr;
    }
    if (size != nullptr) *size = info.size;
    std::FILE* file = platform::StreamFromDescriptor(fd, "rb");
    if (file == nullptr) {
        why = std::strerror(errno);
        platform::CloseFile(fd);
    }
    return file;
}

}  // namespace mosaico
