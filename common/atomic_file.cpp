// Temporary file plus rename: a crash or a full disk never leaves a half-written target.
#include "common/atomic_file.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <random>

#include "common/error.hpp"
#include "common/platform.hpp"

namespace mosaico {

namespace {

std::filesystem::path TemporaryNameBeside(const std::filesystem::path& target) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    auto name = platform::PathToUtf8(target.filename());
    if (name.empty()) name = "file";
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%016llx.part",
                  static_cast<unsigned long long>(random()));
    return target.parent_path() / platform::PathFromUtf8("." + name + suffix);
}

// Why a file beside `target` could not be created; a missing folder is named as such rather
// than as a missing file.
std::string CreateFailure(const std::filesystem::path& target, int error) {
    const std::filesystem::path folder = target.parent_path();
    std::error_code ec;
    if (error == ENOENT && !folder.empty() && !std::filesystem::exists(folder, ec) && !ec) {
        return "the folder " + platform::PathToUtf8(folder) + " does not exist";
    }
    return std::strerror(error);
}

}  // namespace

AtomicFile::AtomicFile(std::filesystem::path target) : target_(std::move(target)) {
    for (int attempt = 0; attempt < 16 && file_ == nullptr; ++attempt) {
        temp_ = TemporaryNameBeside(target_);
        int fd = platform::CreateNewFile(temp_);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            const int error = errno;
            temp_.clear();
            fail(CreateFailure(target_, error));
        }
        file_ = platform::StreamFromDescriptor(fd, "wb");
        if (file_ == nullptr) {
            int error = errno;
            platform::CloseFile(fd);
            std::error_code ignored;
            std::filesystem::remove(temp_, ignored);
            fail(std::strerror(error));
        }
    }
    if (file_ == nullptr) fail("no free temporary name");
}

AtomicFile::~AtomicFile() {
    if (file_ != nullptr) std::fclose(file_);
    if (!temp_.empty() && !keep_) {
        std::error_code ignored;
        std::filesystem::remove(temp_, ignored);
    }
}

void AtomicFile::fail(const std::string& what) {
    throw Error("Cannot write " + platform::PathToUtf8(target_) + ": " + what);
}

void AtomicFile::write(const void* data, std::size_t size) {
    if (file_ == nullptr) fail("the file is already closed");
    if (size != 0 && std::fwrite(data, 1, size, file_) != size) fail(std::strerror(errno));
}

void AtomicFile::startWriteback() {
    if (file_ == nullptr) fail("the file is already closed");
    if (!platform::StartWriteback(file_)) fail(std::strerror(errno));
}

void AtomicFile::syncWritten() {
    if (file_ == nullptr) return;
    if (platform::SyncStreamData(file_) != 0) {
        int expected = 0;
        syncError_.compare_exchange_strong(expected, errno != 0 ? errno : EIO);
    }
}

void AtomicFile::commit() {
    finish();
    renameIntoPlace();
}

void AtomicFile::finish() {
    if (file_ == nullptr) fail("the file is already closed");
    errno = 0;
    bool ok = platform::SyncStream(file_) == 0;
    int error = errno;
    // An earlier sync's failure may not be reported again by this one.
    if (const int early = syncError_.load(); early != 0) {
        ok = false;
        error = early;
    }
    ok = (std::fclose(file_) == 0) && ok;
    file_ = nullptr;
    if (!ok) fail(std::strerror(error != 0 ? error : EIO));
    finished_ = true;
}

void AtomicFile::renameIntoPlace() {
    if (!finished_ || temp_.empty()) fail("the file is not finished");
    std::error_code ec;
    platform::RenameReplacing(temp_, target_, ec);
    if (ec) fail(ec.message());
    temp_.clear();
}

std::string TargetOfTemporaryName(const std::string& name) {
    constexpr std::string_view kPart = ".part";
    if (name.size() < 2 + kPart.size() || name.front() != '.' || !name.ends_with(kPart)) return {};
    const std::string stem = name.substr(1, name.size() - 1 - kPart.size());
    const std::size_t dot = stem.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == stem.size()) return {};
    for (std::size_t i = dot + 1; i < stem.size(); ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(stem[i]))) return {};
    }
    return stem.substr(0, dot);
}

void WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes) {
    AtomicFile file(target);
    file.write(bytes);
    file.commit();
}

}  // namespace mosaico
