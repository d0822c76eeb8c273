#pragma once
// Block maps for the tests of the launcher's deltas and of the tools that publish them.
#include <cstdint>
#include <string>

namespace lorv::test {

// The published block map of `file`, in blocks of `block_size` bytes.
std::string block_map_of(const std::string& file, std::uint32_t block_size);

}  // namespace lorv::test
