// The system's registry on Linux: the one of the Wine prefix the game would run in.
#include <cstdlib>

#include "gamedata/game_dir.hpp"
#include "gamedata/wine_registry.hpp"

namespace mosaico {

std::unique_ptr<RegistrySource> SystemRegistry() {
    return std::make_unique<WineRegistry>(
        WinePrefix(std::getenv("WINEPREFIX"), std::getenv("HOME")));
}

}  // namespace mosaico
