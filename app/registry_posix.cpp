/*
 * Fixed answers where no registry exists, so callers need no platform check.
 */
#include "app/registry.hpp"

namespace mosaico::gui {

bool UserRegistryKeyExists(std::string_view) { return false; }

bool DeleteUserRegistryTree(std::string_view) { return true; }

void NotifyAssociationsChanged() {}

}  // namespace mosaico::gui
