#include "app/elevation.h"

#include <filesystem>

// Minimal stand-in until the privilege layer lands: never an administrator, never elevates.
namespace lorv {

bool is_admin() { return false; }

bool can_write_dir(const std::string&) { return true; }

bool needs_elevation() { return false; }

void elevate() {}

}  // namespace lorv
