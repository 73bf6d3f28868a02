// Buffered writing of staging files, with errors that name the file.
#include "packing/staging_file.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include "common/error.hpp"
#include "common/platform.hpp"

namespace mosaico {

namespace {
// Gathers written bytes in memory and passes them to a C stream in large runs. write() fills the
// buffer, flush() empties it, and close() must end a successful file, since only there are the
// last bytes and the fclose result checked. Failures go through fail(), which throws.
constexpr std::size_t kBufferSize = 1 << 20;
}

StagingFile::StagingFile(std::filesystem::path path) : path_(std::move(path)) {
    file_ = platform::OpenStream(path_, "wb");
    if (file_ == nullptr) fail(errno);
    buffer_.reserve(kBufferSize);
}

StagingFile::~StagingFile() {
    if (file_ != nullptr) std::fclose(file_);
}

void StagingFile::fail(int error) {
    throw Error("Cannot write the staging file " + platform::PathToUtf8(path_) + ": " +
                std::strerror(error != 0 ? error : EIO));
}

void StagingFile::flush() {
    if (buffer_.empty()) return;
    if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) fail(errno);
    buffer_.clear();
}

void StagingFile::write(const void* data, std::size_t size) {
    if (file_ == nullptr) fail(EBADF);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // A block of 1 MiB or more skips the buffer; flushing first keeps the bytes in call order.
    if (size >= kBufferSize) {
        flush();
        if (std::fwrite(bytes, 1, size, file_) != size) fail(errno);
        return;
    }
    if (buffer_.size() + size > kBufferSize) flush();
    buffer_.insert(buffer_.end(), bytes, bytes + size);
}

void StagingFile::close() {
    if (file_ == nullptr) fail(EBADF);
    flush();
    std::FILE* file = file_;
    // Cleared before fclose, so that a throw below cannot make the destructor close the stream
    // twice.
    file_ = nullptr;
    if (std::fclose(file) != 0) fail(errno);
}

}  // namespace mosaico
