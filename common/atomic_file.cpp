// Temporary file plus rename: a crash or a full disk never leaves a half-written target.
#include "common/atomic_file.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <random>

#include "common/error.hpp"
#include "common/interrupt_cleanup.hpp"
#include "common/platform.hpp"

namespace mosaico {

namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 20;

std::filesystem::path TemporaryNameBeside(const std::filesystem::path& target) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    auto name = platform::PathToUtf8(target.filename());
    if (name.empty()) name = "file";
    return target.parent_path() / platform::PathFromUtf8(TemporaryFileName(name, random()));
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

AtomicFile::AtomicFile(std::filesystem::path target, std::string lead)
    : target_(std::move(target)), lead_(std::move(lead)) {
    fd_ = CreateTemporaryBeside(target_, temp_);
    if (fd_ < 0) {
        const int error = errno;
        temp_.clear();
        fail(error == EEXIST ? "no free temporary name" : CreateFailure(target_, error));
    }
    interrupt_ = InterruptCleanup::Remove(temp_);
    buffer_.reserve(kBufferSize);
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) platform::CloseFile(fd_);
    if (!temp_.empty() && !keep_) {
        std::error_code ignored;
        std::filesystem::remove(temp_, ignored);
    }
    InterruptCleanup::Forget(interrupt_);
}

void AtomicFile::fail(const std::string& reason) const {
    throw Error::About(lead_, platform::PathToUtf8(target_), reason);
}

void AtomicFile::failWithErrno() const { fail(std::strerror(errno != 0 ? errno : EIO)); }

void AtomicFile::write(const void* data, std::size_t size) {
    if (fd_ < 0) fail("the file is already closed");
    size_ += size;
    if (buffer_.size() + size > kBufferSize) flush();
    if (size >= kBufferSize) {
        writeOut(data, size);
    } else {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        buffer_.insert(buffer_.end(), bytes, bytes + size);
    }
}

void AtomicFile::writeAt(std::uint64_t offset, const void* data, std::size_t size) {
    if (fd_ < 0) fail("the file is already closed");
    flush();
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const std::int64_t put = platform::WriteAt(fd_, bytes, size, offset);
        if (put <= 0) fail(std::strerror(put < 0 ? errno : EIO));
        bytes += put;
        size -= static_cast<std::size_t>(put);
        offset += static_cast<std::uint64_t>(put);
    }
}

void AtomicFile::writeOut(const void* data, std::size_t size) {
    errno = 0;
    if (!platform::WriteAll(fd_, data, size)) failWithErrno();
}

void AtomicFile::flush() {
    if (buffer_.empty()) return;
    writeOut(buffer_.data(), buffer_.size());
    buffer_.clear();
}

void AtomicFile::startWriteback() {
    if (fd_ < 0) fail("the file is already closed");
    flush();
    platform::StartWriteback(fd_);
}

void AtomicFile::syncWritten() {
    if (fd_ < 0) return;
    if (platform::SyncFileData(fd_) != 0) {
        int expected = 0;
        syncError_.compare_exchange_strong(expected, errno != 0 ? errno : EIO);
    }
}

void AtomicFile::flushAndSync() {
    if (fd_ < 0) fail("the file is already closed");
    flush();
    errno = 0;
    if (platform::SyncFile(fd_) != 0) failWithErrno();
    // An earlier sync's failure may not be reported again by this one.
    if (const int early = syncError_.load(); early != 0) fail(std::strerror(early));
}

void AtomicFile::rename() {
    std::error_code ec;
    platform::RenameReplacing(temp_, target_, ec);
    if (ec) fail(ec.message());
    temp_.clear();
    InterruptCleanup::Forget(interrupt_);
}

void AtomicFile::close() {
    const int result = platform::CloseFile(fd_);
    fd_ = -1;
    if (result != 0) failWithErrno();
}

void AtomicFile::commit() {
    flushAndSync();
    // Renamed while the descriptor holds the lock: until the file is in place, a job tidying
    // the folder sees a live writer's file.
    rename();
    close();
}

void AtomicFile::finish() {
    flushAndSync();
    close();
    finished_ = true;
}

void AtomicFile::renameIntoPlace() {
    if (!finished_ || temp_.empty()) fail("the file is not finished");
    rename();
}

std::string ShortenedForTemporaryName(std::string_view name) {
    if (name.size() <= kMaxTemporaryStem) return std::string(name);
    std::size_t cut = kMaxTemporaryStem;
    // Never inside a UTF-8 character: continuation bytes are 10xxxxxx.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return std::string(name.substr(0, cut));
}

std::string TemporaryFileName(std::string_view name, std::uint64_t random) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%016llx.part", static_cast<unsigned long long>(random));
    return "." + ShortenedForTemporaryName(name) + suffix;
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

int CreateTemporaryBeside(const std::filesystem::path& target, std::filesystem::path& temp) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        temp = TemporaryNameBeside(target);
        const int fd = platform::CreateNewFile(temp);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        // A job tidying the folder takes the lock of a file it removes: a lock held by
        // another, or a name that no longer names this file, means the file was taken for
        // a dead job's. A file system without locks still gets its file.
        if (platform::TryLockFile(fd) != 0 && platform::PathNamesOpenFile(temp, fd)) return fd;
        platform::CloseFile(fd);
    }
    errno = EEXIST;
    return -1;
}

void RemoveDeadTemporaries(const std::filesystem::path& folder, std::string_view targetName) {
    const std::string stem = ShortenedForTemporaryName(targetName);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec), end;
         !ec && it != end; it.increment(ec)) {
        if (TargetOfTemporaryName(platform::PathToUtf8(it->path().filename())) != stem) continue;
        RemoveIfDead(it->path());
    }
}

void RemoveIfDead(const std::filesystem::path& path) {
    const int fd = platform::OpenForReading(path);
    if (fd < 0) return;
    // Removed while locked, so that its writer, should it be starting, sees the loss.
    if (platform::TryLockFile(fd) == 1) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    platform::CloseFile(fd);
}

void WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes) {
    AtomicFile file(target);
    file.write(bytes);
    file.commit();
}

}  // namespace mosaico
