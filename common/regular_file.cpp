// A non-blocking open, a check of the open file's kind, then an ordinary buffered stream.
#include "common/regular_file.hpp"

#include <cerrno>
#include <cstring>

#include "common/platform.hpp"

namespace mosaico {

// Opens a file first and then checks the open descriptor rather than the path, so a file swapped
// in between cannot slip past the check. The stream opener and WhyUnreadable both build on this
// descriptor check and pass its reason on as text. A descriptor that fails a later step is closed
// before the failure is returned.
int OpenRegularFileDescriptor(const std::filesystem::path& path, std::string& why,
                              std::uint64_t* size, OpenFailure* failure) {
    auto refuse = [&](OpenFailure step, std::string reason) {
        why = std::move(reason);
        if (failure != nullptr) *failure = step;
        return -1;
    };
    if (failure != nullptr) *failure = OpenFailure::None;
    // Opening never waits for a writer (a FIFO).
    const int fd = platform::OpenForReading(path);
    if (fd < 0) return refuse(OpenFailure::Open, std::strerror(errno));
    platform::FileStatus info;
    if (platform::StatFile(fd, info) != 0) {
        // Closing may overwrite errno, so the cause is saved first.
        const int error = errno;
        platform::CloseFile(fd);
        return refuse(OpenFailure::Status, std::strerror(error));
    }
    if (!info.regular) {
        platform::CloseFile(fd);
        return refuse(OpenFailure::NotRegular, "it is no regular file");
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

std::string WhyUnreadable(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) {
        // status() follows links, so a dangling link also comes back as not_found;
        // symlink_status() looks at the link itself and tells the two apart.
        return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))
                   ? "it is a link to nothing"
                   : "it does not exist";
    }
    // Answered before the open, because the descriptor check has no wording of its own for a
    // folder.
    if (status.type() == std::filesystem::file_type::directory) return "it is a folder";
    std::string why;
    const int fd = OpenRegularFileDescriptor(path, why);
    if (fd < 0) return why == "Permission denied" ? "permission denied" : why;
    platform::CloseFile(fd);
    return {};
}

bool IsSameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    // A missing file is reported through ec instead of thrown, and any error counts as not the
    // same.
    const bool same = std::filesystem::equivalent(a, b, ec);
    return !ec && same;
}

}  // namespace mosaico
