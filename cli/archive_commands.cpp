// list, cat, pack and unpack: archive commands for map makers.
#include "cli/commands.hpp"

namespace mosaico::cli {

int RunList(const Options&) { return Fail("list is not built yet"); }
int RunCat(const Options&) { return Fail("cat is not built yet"); }
int RunPack(const Options&) { return Fail("pack is not built yet"); }
int RunUnpack(const Options&) { return Fail("unpack is not built yet"); }

}  // namespace mosaico::cli
