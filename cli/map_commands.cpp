// build, append, compress and extract: the CRC list and map jobs.
#include "cli/commands.hpp"

namespace mosaico::cli {

int RunBuild(const Options&) { return Fail("build is not built yet"); }
int RunAppend(const Options&) { return Fail("append is not built yet"); }
int RunCompress(const Options&) { return Fail("compress is not built yet"); }
int RunExtract(const Options&) { return Fail("extract is not built yet"); }

}  // namespace mosaico::cli
