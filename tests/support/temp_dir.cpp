// Temporary folders and whole-file reads and writes for tests.
#include "tests/support/temp_dir.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "common/platform.hpp"
#include "tests/support/process.hpp"

namespace mosaico::test {

// Creates a new folder for each TempDir and deletes it in the destructor, and offers whole-file
// reads, writes and a sorted listing for the files inside. The destructor hands an error_code to
// its filesystem calls so that a cleanup problem does not throw, while the file helpers report
// failure with exceptions.
TempDir::TempDir() { path_ = test::MakeTemporaryFolder("mosaico-test-"); }

TempDir::~TempDir() {
    std::error_code ignored;
    // A test may have made a folder unwritable to provoke a failure.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    // Each folder gets its permissions back when the walk reaches it, before increment descends
    // into it, so nested locked folders open from the top down. remove_all needs this because
    // deleting an entry requires write and search permission on its parent.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this one test covers both the
    // open and the write call.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> ListFolder(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator promises no order, so only sorting makes a comparison with a fixed list
    // repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace mosaico::test
