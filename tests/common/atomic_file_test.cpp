// Atomic files: what a failed write says.
#include "common/atomic_file.hpp"

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "tests/support/temp_dir.hpp"

namespace mosaico {
namespace {

TEST(AtomicFile, AWriteIntoAMissingFolderNamesTheFileAndTheFolder) {
    test::TempDir dir;
    const auto target = dir / "gone" / "crclist.crc";
    try {
        WriteFileAtomically(target, "x");
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot write " + target.string() + ": the folder " +
                                                 (dir / "gone").string() + " does not exist");
    }
    EXPECT_TRUE(test::ListFolder(dir.path()).empty());
}

}  // namespace
}  // namespace mosaico
