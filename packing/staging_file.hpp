// A staging file: created anew, written through a buffer, every failure an Error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace mosaico {

class StagingFile {
  public:
    // Creates (or truncates) the file; throws Error naming it when that fails.
    explicit StagingFile(std::filesystem::path path);
    // Closes without checking; an unfinished file is left for DeleteTempFiles.
    ~StagingFile();
    StagingFile(const StagingFile&) = delete;
    StagingFile& operator=(const StagingFile&) = delete;

    void write(const void* data, std::size_t size);
    // Flushes and closes; throws Error naming the file when any write failed.
    void close();

  private:
    void flush();
    [[noreturn]] void fail(int error);

    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace mosaico
